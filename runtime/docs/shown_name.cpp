/*
 * Links the living ShownName objects of a thread into a chain, newest first; each destructor puts
 * the outer one back, so they must be destroyed in reverse order of creation.
 */
#include "runtime/docs/shown_name.h"

#include <utility>

namespace zol::docs {

namespace {
thread_local const ShownName* current = nullptr;
}  // namespace

ShownName::ShownName(std::string link, std::string shown)
    : link_(std::move(link)), shown_(std::move(shown)), outer_(current) {
  current = this;
}

ShownName::~ShownName() { current = outer_; }

const char* ShownFileName(const char* fileName) {
  if (!fileName) return fileName;
  for (const ShownName* s = current; s; s = s->outer_)
    if (s->link_ == fileName) return s->shown_.c_str();
  return fileName;
}

}  // namespace zol::docs
