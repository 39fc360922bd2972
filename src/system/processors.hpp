#pragma once

namespace system_requests {

// The processors this program may run on (its affinity, which a pinned run narrows), at least one.
unsigned processors_allowed();

}  // namespace system_requests
