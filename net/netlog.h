#pragma once
// Log lines of the connection layer through the runtime's default logger; a
// failing log call is reported on standard error and never reaches the caller.
#include <cstdio>
#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#include "runtime/services/logging.h"

namespace zolnet {

template <typename... Args>
void Log(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
  try {
    auto logger = ZOL_Logging_V2::logger();
    if (logger) logger->log(level, format, std::forward<Args>(args)...);
  } catch (const fmt::format_error& e) {
    fprintf(stderr, "fmt::format_error %s!\n", e.what());
  } catch (const std::exception& e) {
    fprintf(stderr, "log error: %s!\n", e.what());
  }
}

}  // namespace zolnet
