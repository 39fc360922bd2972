#pragma once
// When the steps of this start happened, in milliseconds since the epoch (0 until then): read by
// the test control's "state" for the start-up benchmark. Each mark is kept once, the first time.
namespace platform {

enum class StartMark { main, registered, load_started, set_up_done, count };

void mark_start(StartMark mark);
double start_mark_ms(StartMark mark);

}  // namespace platform
