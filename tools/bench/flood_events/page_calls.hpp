#pragma once
// The case "5,000 pending page calls": a page sends 5,000 engine calls at once that the engine
// answers only after 8 s.

#include "core/handle.hpp"
#include "flood_tools.hpp"

#include <filesystem>

// Prints the case's line and gives its peak RSS over RSS at rest. Needs the app's engine client,
// page::Calls and a main thread; `control` is the stand-in's control socket.
double pending_page_calls(const core::Handle& app, const std::filesystem::path& control, const flood::Sample& rest);
