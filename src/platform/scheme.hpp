#pragma once
// The app's own URI scheme: the compiled-in page, with the content security policy as a response
// header on documents; any other path is answered 404.

#include "config/context.hpp"

#include <webkit2/webkit2.h>

#include <map>
#include <string>

namespace platform {

// Registers the scheme on the context and marks it secure and CORS-enabled, so the page's module
// scripts load and it counts as a secure context.
void register_app_scheme(WebKitWebContext* context, const config::AppContext& app_context);

// The policy sent with documents: the configured one with the script hashes.
const std::string& served_policy();

// How often each path was asked for since the start (main thread only): the page's start asks for
// each file once.
const std::map<std::string, int>& asked_paths();

}  // namespace platform
