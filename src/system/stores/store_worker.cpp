#include "system/stores/store_worker.hpp"

namespace system_requests::stores {

std::string panic_text(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text;
  } catch (...) {
  }
  return "something went wrong";
}

}  // namespace system_requests::stores
