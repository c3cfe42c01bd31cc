/*
 * Publishes fixed name and value pairs to Python as attributes of a submodule called Const. The
 * pairs sit in four constexpr tables, two of texts and two of integers, and one template walks a
 * table and sets an attribute for each row. DefineConst creates the submodule, fills it table by
 * table and then enters it in sys.modules. The tables share a single set of attribute names, so a
 * new row must not reuse a name from another table.
 */
#include "python/const_module.h"

namespace pyzol {

namespace {

// Values are UTF-8, because pybind11 decodes a const char* as UTF-8 when it makes the Python str.
// The GBK byte strings of python/cycles.h would fail that decoding.
struct TextConst {
  const char* name;
  const char* value;
};

struct IntConst {
  const char* name;
  int value;
};

// Every cycle name that the cycle conversion knows, except the arbitrary cycle, which needs a
// length beside it.
constexpr TextConst kCycles[] = {
    {"cy_month", "月线"},      {"cy_day", "日线"},        {"cy_week", "周线"},         {"cy_quarter", "季线"},
    {"cy_halfyear", "半年线"}, {"cy_year", "年线"},       {"cy_1m", "1分钟线"},        {"cy_2m", "2分钟线"},
    {"cy_3m", "3分钟线"},      {"cy_5m", "5分钟线"},      {"cy_10m", "10分钟线"},      {"cy_15m", "15分钟线"},
    {"cy_20m", "20分钟线"},    {"cy_30m", "30分钟线"},    {"cy_40m", "40分钟线"},      {"cy_60m", "60分钟线"},
    {"cy_120m", "120分钟线"},  {"cy_detail", "成交明细"}, {"cy_1s", "1秒线"},          {"cy_2s", "2秒线"},
    {"cy_3s", "3秒线"},        {"cy_4s", "4秒线"},        {"cy_5s", "5秒线"},          {"cy_6s", "6秒线"},
    {"cy_10s", "10秒线"},      {"cy_12s", "12秒线"},      {"cy_15s", "15秒线"},        {"cy_20s", "20秒线"},
    {"cy_30s", "30秒线"},      {"cy_halfs", "半秒线"},    {"cy_f30m", "期货30分钟线"}, {"cy_f60m", "期货60分钟线"},
};

// The codes of the shared file-type list of import and export.
constexpr IntConst kFileTypes[] = {
    {"ftCSV", 0}, {"ftXLS", 1},  {"ftStream", 2}, {"ftString", 3}, {"ftADO", 4},
    {"ftXML", 5}, {"ftXLS2", 6}, {"ftXLS3", 7},   {"ftDBF", 8},
};

// Codes are written out rather than taken from the position, so moving a row does not change what
// user code gets.
constexpr IntConst kReadWriteKinds[] = {
    {"rwByte", 0}, {"rwInt", 1}, {"rwReal", 2}, {"rwStr", 3}, {"rwObj", 4}, {"rwRaw", 5}, {"rwBinary", 6},
};

// The first fourteen are the default field list of a day-level query.
constexpr TextConst kFields[] = {
    {"STOCKID", "StockID"},
    {"STOCKNAME", "StockName"},
    {"DATE", "date"},
    {"PRICE", "price"},
    {"OPEN", "open"},
    {"CLOSE", "close"},
    {"HIGH", "high"},
    {"LOW", "low"},
    {"VOL", "vol"},
    {"AMOUNT", "amount"},
    {"CJBS", "cjbs"},
    {"YCLOSE", "yclose"},
    {"SYL1", "syl1"},
    {"SYL2", "syl2"},
    {"BUY1", "buy1"},
    {"BUY2", "buy2"},
    {"BUY3", "buy3"},
    {"BUY4", "buy4"},
    {"BUY5", "buy5"},
    {"SALE1", "sale1"},
    {"SALE2", "sale2"},
    {"SALE3", "sale3"},
    {"SALE4", "sale4"},
    {"SALE5", "sale5"},
    {"BC1", "bc1"},
    {"BC2", "bc2"},
    {"BC3", "bc3"},
    {"BC4", "bc4"},
    {"BC5", "bc5"},
    {"SC1", "sc1"},
    {"SC2", "sc2"},
    {"SC3", "sc3"},
    {"SC4", "sc4"},
    {"SC5", "sc5"},
    {"WB", "wb"},
    {"LB", "lb"},
    {"ZMM", "zmm"},
    {"SECTIONAL_OPEN", "sectional_open"},
    {"SECTIONAL_HIGH", "sectional_high"},
    {"SECTIONAL_LOW", "sectional_low"},
    {"SECTIONAL_VOL", "sectional_vol"},
    {"SECTIONAL_AMOUNT", "sectional_amount"},
    {"BUY_VOL", "buy_vol"},
    {"BUY_AMOUNT", "buy_amount"},
    {"SALE_VOL", "sale_vol"},
    {"SALE_AMOUNT", "sale_amount"},
    {"W_BUY", "w_buy"},
    {"W_SALE", "w_sale"},
    {"SECTIONAL_BUY_VOL", "sectional_buy_vol"},
    {"SECTIONAL_BUY_AMOUNT", "sectional_buy_amount"},
    {"SECTIONAL_SALE_VOL", "sectional_sale_vol"},
    {"SECTIONAL_SALE_AMOUNT", "sectional_sale_amount"},
    {"SECTIONAL_W_BUY", "sectional_w_buy"},
    {"SECTIONAL_W_SALE", "sectional_w_sale"},
    {"SECTIONAL_YCLOSE", "sectional_yclose"},
    {"SECTIONAL_CJBS", "sectional_cjbs"},
    {"SECTIONAL_WB", "sectional_wb"},
};

// Works for both row types because each has name and value; N is deduced from the array, so a new
// row needs no count. A repeated name raises no error: the later row replaces the earlier one.
template <typename T, size_t N>
void Fill(py::module_& sub, const T (&table)[N]) {
  // The row {"cy_day", "日线"} gives the str Const.cy_day, and {"ftXML", 5} gives the int
  // Const.ftXML.
  for (const T& c : table) sub.attr(c.name) = c.value;
}

}  // namespace

// The key in sys.modules is a literal and does not follow the name of m, so renaming the package
// means changing it here too.
void DefineConst(py::module_& m) {
  py::module_ sub = m.def_submodule("Const");
  Fill(sub, kCycles);
  Fill(sub, kFileTypes);
  Fill(sub, kReadWriteKinds);
  Fill(sub, kFields);
  // A module as any other: "import pyZOL.Const" finds it (and type checkers' stub of it).
  py::module_::import("sys").attr("modules")["pyZOL.Const"] = sub;
}

}  // namespace pyzol
