#include "runtime/docs/xlsx_package.h"

#include <zip.h>

#include <cstring>
#include <pugixml.hpp>

#include "runtime/docs/xlsx_xml.h"

namespace zol::docs {

XlsxPackage::XlsxPackage(const void* data, size_t size, uint64_t budget) : budget_(budget) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(data, size, 0, &err);
  if (src) {
    zip_ = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!zip_) zip_source_free(src);
  }
  if (!zip_) error_ = zip_error_strerror(&err);
  zip_error_fini(&err);
}

XlsxPackage::~XlsxPackage() {
  if (zip_) zip_discard(zip_);
}

bool XlsxPackage::readPart(const std::string& name, std::string& out) {
  out.clear();
  if (!zip_) return false;
  // Part names are compared without regard to case.
  zip_int64_t idx = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
  if (idx < 0) {
    error_ = "missing part " + name;
    return false;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  // Stated sizes only shape the first reservation, never beyond what the
  // compressed bytes could inflate to or the budget.
  if (zip_stat_index(zip_, idx, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE)) {
    uint64_t cap = st.comp_size < (uint64_t(1) << 40) ? st.comp_size * 1032 + 65536 : budget_;
    uint64_t want = st.size < cap ? st.size : cap;
    if (want > budget_) want = budget_;
    out.reserve(static_cast<size_t>(want));
  }
  zip_file_t* f = zip_fopen_index(zip_, idx, 0);
  if (!f) {
    error_ = std::string("cannot open part ") + name + ": " + zip_strerror(zip_);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      error_ = std::string("damaged part ") + name + ": " + zip_file_strerror(f);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > budget_) {
      error_ = "parts inflate beyond the size limit";
      ok = false;
      break;
    }
    budget_ -= static_cast<uint64_t>(n);
    out.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(f);
  if (!ok) {
    out.clear();
    out.shrink_to_fit();
  }
  return ok;
}

bool XlsxPackage::relationships(const std::string& part, std::vector<Relationship>& out, bool external) {
  out.clear();
  std::string relPart;
  size_t slash = part.rfind('/');
  if (part.empty())
    relPart = "_rels/.rels";
  else if (slash == std::string::npos)
    relPart = "_rels/" + part + ".rels";
  else
    relPart = part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
  std::string xml;
  if (!readPart(relPart, xml)) return false;
  pugi::xml_document doc;
  if (!doc.load_buffer_inplace(&xml[0], xml.size())) {
    error_ = "bad relationships in " + relPart;
    return false;
  }
  for (pugi::xml_node r : doc.document_element().children()) {
    if (std::strcmp(LocalName(r.name()), "Relationship") != 0) continue;
    bool isExternal = std::strcmp(r.attribute("TargetMode").value(), "External") == 0;
    if (isExternal != external) continue;
    out.push_back({r.attribute("Id").value(), r.attribute("Type").value(),
                   isExternal ? std::string(r.attribute("Target").value())
                              : ResolvePartName(part, r.attribute("Target").value())});
  }
  return true;
}

std::string ResolvePartName(const std::string& sourcePart, const std::string& target) {
  std::string path;
  if (!target.empty() && target[0] == '/') {
    path = target.substr(1);
  } else {
    size_t slash = sourcePart.rfind('/');
    path = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + target;
  }
  std::vector<std::string> steps;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string step = path.substr(start, end - start);
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    start = end + 1;
  }
  std::string joined;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i) joined += '/';
    joined += steps[i];
  }
  return joined;
}

bool RelTypeIs(const std::string& type, const char* kind) {
  size_t slash = type.rfind('/');
  return type.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, kind) == 0;
}

}  // namespace zol::docs
