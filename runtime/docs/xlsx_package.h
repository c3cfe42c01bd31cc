#pragma once
// Reading an xlsx package held in memory: its parts, inflated within a budget
// shared by all of them, and the relationships that lead from the package to
// the workbook, its sheets and its shared strings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct zip;
struct zip_file;

namespace zol::docs {

class ImportBudget;

class XlsxPackage {
 public:
  // budget: the most bytes all parts read from this package may inflate to. With an import
  // budget (charge), a part may inflate to at most ImportBudget::kMaxInflateRatio times its
  // compressed bytes plus ImportBudget::kInflateFloor, and its bytes are spent on the budget.
  XlsxPackage(const void* data, size_t size, uint64_t budget, ImportBudget* charge = nullptr);
  ~XlsxPackage();
  XlsxPackage(const XlsxPackage&) = delete;
  XlsxPackage& operator=(const XlsxPackage&) = delete;

  bool isOpen() const { return zip_ != nullptr; }
  // What the parts read so far have spent on the import budget.
  uint64_t spent() const { return spent_; }
  const std::string& error() const { return error_; }

  // Whether the central directory holds one part name twice: byte for byte, or in names that
  // hasPart takes for one part (they differ in ASCII letter case only, or one stored in code
  // page 437 reads as the other); error() then names it as its entry stored first spells it.
  // Readers disagree over which copy such a package means, the first, the last or the one
  // spelled as its relationships spell it, so it is refused whole.
  bool holdsANameTwice();

  // Whether the package has the part (names compared without regard to ASCII case).
  bool hasPart(const std::string& name);

  // The part's bytes; false when it is missing, damaged, or over the budget or the ratio.
  bool readPart(const std::string& name, std::string& out);

  // A part read in pieces, under the same limits, one part at a time: openPart gives the size
  // the part states (capped by its ratio and the budget; 0 when it states none), or -1 when it
  // is missing or states a size beyond its ratio; readMore gives the bytes read into buf, 0 at
  // its end, -1 when it is damaged or passes a limit (error() says why).
  //
  // Every part is given as UTF-8, as its XML needs: one in UTF-16 (told by its byte-order
  // mark, little or big end first, or by a declaration that begins "<?" in UTF-16) is
  // converted as it is read, units no character stands for dropped as the runtime's
  // transcoder drops them; a UTF-8 byte-order mark is left out. The limits count the part's
  // own bytes; what a reader holds of it is UTF-8, and the converter's buffers are spent on
  // the import budget once, when the first such part is read.
  int64_t openPart(const std::string& name);
  int64_t readMore(char* buf, size_t cap);
  void closePart();

  struct Relationship {
    std::string id, type, target;  // target resolved to a part name; external ones as written
  };
  // The relationships of a part ("" for the package's own) that lead inside
  // the package, or with external set those that lead outside; none when the
  // relationship part is missing.
  bool relationships(const std::string& part, std::vector<Relationship>& out, bool external = false);

 private:
  // The entry of a part name, -1 when there is none.
  int64_t locate(const std::string& name);
  // The part's bytes as inflated, under the limits.
  int64_t readRaw(char* buf, size_t cap);
  // Reads the part's first bytes to tell its encoding.
  bool sniff();
  int64_t readUtf16(char* buf, size_t cap);

  enum class Form { kUnknown, kUtf8, kUtf16LE, kUtf16BE };
  Form form_ = Form::kUnknown;
  std::string head_;  // the bytes read to tell the form, not yet given
  size_t headAt_ = 0;
  std::string wide_;  // UTF-16 bytes read and not yet converted
  std::vector<char16_t> units_;
  std::string narrow_;  // converted bytes not yet given
  size_t narrowAt_ = 0;
  bool wideEnd_ = false, converterSpent_ = false;

  zip* zip_ = nullptr;
  // Entries by their names in lower case, the first of equal ones kept: built once, so that
  // finding a part does not scan the directory.
  std::unordered_map<std::string, int64_t> names_;
  bool named_ = false;
  zip_file* file_ = nullptr;
  std::string partName_;
  uint64_t ratioCap_ = 0, partRead_ = 0;
  uint64_t budget_;
  ImportBudget* charge_;
  uint64_t spent_ = 0;
  std::string error_;
};

// A relationship target resolved against the part that holds it: absolute
// targets start from the package root; "." and ".." are folded.
std::string ResolvePartName(const std::string& sourcePart, const std::string& target);
// Whether a relationship type names the kind (the last path step of the type).
bool RelTypeIs(const std::string& type, const char* kind);

}  // namespace zol::docs
