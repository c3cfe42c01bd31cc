#include "runtime/docs/xlsx_package.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

#include "runtime/docs/import_budget.h"
#include "runtime/docs/xlsx_xml.h"
#include "runtime/text/utf_transcode.h"

namespace zol::docs {

XlsxPackage::XlsxPackage(const void* data, size_t size, uint64_t budget, ImportBudget* charge)
    : budget_(budget), charge_(charge) {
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
  closePart();
  if (zip_) zip_discard(zip_);
}

namespace {

// ASCII letters in lower case; every other byte, those of other letters included, as it is.
unsigned char FoldedByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

std::string Folded(const char* s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(FoldedByte(static_cast<unsigned char>(c)));
  return out;
}

// Names compared as Folded makes them, without making them.
int CompareFolded(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    unsigned char p = FoldedByte(*x), q = FoldedByte(*y);
    if (p != q) return p < q ? -1 : 1;
    if (!p) return 0;
  }
}

}  // namespace

int64_t XlsxPackage::locate(const std::string& name) {
  if (!zip_) return -1;
  if (!named_) {
    named_ = true;
    zip_int64_t n = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* entry = zip_get_name(zip_, static_cast<zip_uint64_t>(i), 0);
      if (!entry) continue;
      std::string key = Folded(entry);
      if (charge_) {
        // A node of the table with its buckets, and the name beside it.
        uint64_t cost = 80 + key.capacity();
        charge_->Spend(cost);
        spent_ += cost;
      }
      names_.emplace(std::move(key), i);
    }
  }
  auto it = names_.find(Folded(name.c_str()));
  return it == names_.end() ? -1 : it->second;
}

bool XlsxPackage::holdsANameTwice() {
  if (!zip_) return false;
  zip_int64_t n = zip_get_num_entries(zip_, 0);
  if (n < 2) return false;
  // The names as locate reads them (a name that is no UTF-8 and not flagged as such converted
  // from code page 437), compared as it compares them, without regard to ASCII case: names it
  // takes for one part are that part held twice. Sorted by the folded name and then by place,
  // such names stand side by side, the one stored first in front: no table of names is kept,
  // and a directory of many names that fold alike costs no more than any other.
  struct Entry {
    const char* name;
    zip_int64_t index;
  };
  if (charge_) charge_->Need(static_cast<uint64_t>(n) * sizeof(Entry));
  std::vector<Entry> names;
  names.reserve(static_cast<size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i)
    if (const char* entry = zip_get_name(zip_, static_cast<zip_uint64_t>(i), 0)) names.push_back({entry, i});
  std::sort(names.begin(), names.end(), [](const Entry& a, const Entry& b) {
    int c = CompareFolded(a.name, b.name);
    return c != 0 ? c < 0 : a.index < b.index;
  });
  for (size_t i = 1; i < names.size(); ++i)
    if (CompareFolded(names[i - 1].name, names[i].name) == 0) {
      // Named as stored.
      const char* stored = zip_get_name(zip_, static_cast<zip_uint64_t>(names[i - 1].index), ZIP_FL_ENC_RAW);
      error_ = std::string("the package holds part ") + std::string(stored ? stored : names[i - 1].name).substr(0, 64) +
               " twice";
      return true;
    }
  return false;
}

bool XlsxPackage::hasPart(const std::string& name) { return locate(name) >= 0; }

int64_t XlsxPackage::openPart(const std::string& name) {
  closePart();
  if (!zip_) return -1;
  // Part names are compared without regard to case.
  zip_int64_t idx = locate(name);
  if (idx < 0) {
    error_ = "missing part " + name;
    return -1;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, idx, 0, &st) != 0) st.valid = 0;
  // What the member may inflate to: a ratio of its compressed bytes (a member the archive
  // misstates is cut there as well).
  ratioCap_ = charge_ && (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size < (uint64_t(1) << 40)
                  ? st.comp_size * ImportBudget::kMaxInflateRatio + ImportBudget::kInflateFloor
                  : budget_;
  // A part that states a size beyond its ratio is refused before anything is inflated (one
  // that understates it is cut when its bytes pass the ratio).
  if (charge_ && (st.valid & ZIP_STAT_SIZE) && st.size > ratioCap_) {
    error_ = "part " + name + " inflates beyond its ratio";
    return -1;
  }
  file_ = zip_fopen_index(zip_, idx, 0);
  if (!file_) {
    error_ = std::string("cannot open part ") + name + ": " + zip_strerror(zip_);
    return -1;
  }
  partName_ = name;
  partRead_ = 0;
  form_ = Form::kUnknown;
  head_.clear();
  headAt_ = 0;
  wide_.clear();
  narrow_.clear();
  narrowAt_ = 0;
  wideEnd_ = false;
  if (!(st.valid & ZIP_STAT_SIZE)) return 0;
  uint64_t want = st.size < ratioCap_ ? st.size : ratioCap_;
  return static_cast<int64_t>(want < budget_ ? want : budget_);
}

namespace {

// The UTF-16 bytes converted a piece at a time, and the UTF-8 they may make (three bytes a
// unit at most; a surrogate pair makes four of its four).
constexpr size_t kWidePiece = size_t(1) << 15;
constexpr size_t kNarrowPiece = 3 * (kWidePiece / 2) + 1;

}  // namespace

bool XlsxPackage::sniff() {
  char b[4];
  size_t n = 0;
  while (n < sizeof b) {
    int64_t got = readRaw(b + n, sizeof b - n);
    if (got < 0) return false;
    if (got == 0) break;
    n += static_cast<size_t>(got);
  }
  const auto* u = reinterpret_cast<const unsigned char*>(b);
  head_.assign(b, n);
  headAt_ = 0;
  form_ = Form::kUtf8;
  if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    headAt_ = 3;
  } else if (n >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
    form_ = Form::kUtf16LE;
    headAt_ = 2;
  } else if (n >= 2 && u[0] == 0xFE && u[1] == 0xFF) {
    form_ = Form::kUtf16BE;
    headAt_ = 2;
  } else if (n == 4 && u[0] == '<' && u[1] == 0 && u[2] == '?' && u[3] == 0) {
    form_ = Form::kUtf16LE;
  } else if (n == 4 && u[0] == 0 && u[1] == '<' && u[2] == 0 && u[3] == '?') {
    form_ = Form::kUtf16BE;
  }
  if (form_ == Form::kUtf8) return true;
  if (charge_ && !converterSpent_) {
    uint64_t cost = kWidePiece + kWidePiece / 2 * sizeof(char16_t) + kNarrowPiece;
    charge_->Spend(cost);
    spent_ += cost;
    converterSpent_ = true;
  }
  wide_.reserve(kWidePiece);
  units_.resize(kWidePiece / 2);
  narrow_.reserve(kNarrowPiece);
  wide_.assign(head_, headAt_, std::string::npos);
  head_.clear();
  headAt_ = 0;
  return true;
}

int64_t XlsxPackage::readUtf16(char* buf, size_t cap) {
  for (;;) {
    if (narrowAt_ < narrow_.size()) {
      size_t n = std::min(cap, narrow_.size() - narrowAt_);
      std::memcpy(buf, narrow_.data() + narrowAt_, n);
      narrowAt_ += n;
      return static_cast<int64_t>(n);
    }
    if (wideEnd_) return 0;
    size_t held = wide_.size();
    wide_.resize(kWidePiece);
    int64_t got = readRaw(&wide_[held], kWidePiece - held);
    if (got < 0) return -1;
    size_t total = held + static_cast<size_t>(got);
    wideEnd_ = got == 0;
    size_t count = total / 2;
    const auto* b = reinterpret_cast<const unsigned char*>(wide_.data());
    const bool little = form_ == Form::kUtf16LE;
    for (size_t i = 0; i < count; ++i)
      units_[i] = little ? static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8))
                         : static_cast<char16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    // A high surrogate at the end of a piece waits for its pair in the next; at the end of the
    // part it is dropped, and so is an odd byte.
    if (!wideEnd_ && count > 0 && units_[count - 1] >= 0xD800 && units_[count - 1] <= 0xDBFF) --count;
    narrow_.resize(kNarrowPiece);
    int made = Vq_unicodetoutf8(&narrow_[0], static_cast<int>(narrow_.size()), units_.data(), static_cast<int>(count));
    narrow_.resize(made > 0 ? static_cast<size_t>(made - 1) : 0);
    narrowAt_ = 0;
    wide_.erase(0, wideEnd_ ? total : 2 * count);
    wide_.resize(wideEnd_ ? 0 : total - 2 * count);
  }
}

int64_t XlsxPackage::readMore(char* buf, size_t cap) {
  if (!file_) return -1;
  if (form_ == Form::kUnknown && !sniff()) return -1;
  if (form_ != Form::kUtf8) return readUtf16(buf, cap);
  if (headAt_ < head_.size()) {
    size_t n = std::min(cap, head_.size() - headAt_);
    std::memcpy(buf, head_.data() + headAt_, n);
    headAt_ += n;
    return static_cast<int64_t>(n);
  }
  return readRaw(buf, cap);
}

int64_t XlsxPackage::readRaw(char* buf, size_t cap) {
  zip_int64_t n = zip_fread(file_, buf, cap);
  if (n < 0) {
    error_ = std::string("damaged part ") + partName_ + ": " + zip_file_strerror(file_);
    return -1;
  }
  if (static_cast<uint64_t>(n) > budget_) {
    error_ = "parts inflate beyond the size limit";
    return -1;
  }
  if (static_cast<uint64_t>(n) > ratioCap_ - partRead_) {
    error_ = "part " + partName_ + " inflates beyond its ratio";
    return -1;
  }
  budget_ -= static_cast<uint64_t>(n);
  partRead_ += static_cast<uint64_t>(n);
  return n;
}

void XlsxPackage::closePart() {
  if (file_) zip_fclose(file_);
  file_ = nullptr;
}

bool XlsxPackage::readPart(const std::string& name, std::string& out) {
  out.clear();
  int64_t stated = openPart(name);
  if (stated < 0) return false;
  if (!sniff()) {
    closePart();
    return false;
  }
  // A UTF-16 part of markup holds about half its bytes as UTF-8; more is grown into as it comes.
  if (form_ != Form::kUtf8) stated /= 2;
  // Stated sizes only shape the first reservation, never beyond the ratio or the budget; the
  // reservation is spent whole, the bytes beyond it as they come.
  uint64_t charged = 0;
  if (stated > 0) {
    uint64_t want = static_cast<uint64_t>(stated);
    if (charge_) {
      if (want > charge_->Room()) want = 0;
      charge_->Spend(want);
      spent_ += want;
    }
    charged = want;
    out.reserve(static_cast<size_t>(want));
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    int64_t n = readMore(buf, sizeof buf);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    uint64_t end = out.size() + static_cast<uint64_t>(n);
    if (charge_ && end > out.capacity()) {
      // The string grows by doubling, and while it moves the old buffer and the new one are
      // both held: the new capacity must fit beside the old in what the budget has left.
      uint64_t old = out.capacity();
      uint64_t grown = std::max<uint64_t>(end, 2 * old);
      uint64_t ceiling = charged + charge_->Room();
      ceiling = ceiling > old ? ceiling - old : 0;
      if (grown > ceiling) grown = ceiling;
      if (grown < end) {
        error_ = "parts inflate beyond the import's budget";
        ok = false;
        break;
      }
      if (grown > charged) {
        charge_->Spend(grown - charged);
        spent_ += grown - charged;
        charged = grown;
      }
      out.reserve(static_cast<size_t>(grown));
    }
    out.append(buf, static_cast<size_t>(n));
    // A reservation rounded up by the allocator.
    if (charge_ && out.capacity() > charged) {
      uint64_t more = std::min<uint64_t>(out.capacity() - charged, charge_->Room());
      charge_->Spend(more);
      spent_ += more;
      charged = out.capacity();
    }
  }
  closePart();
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
