/*
 * Lays out a text table and prints the data type listing with it. renderTable works in two passes:
 * it first finds the widest entry of each column, header included, and then pads every cell to
 * that width. TableOfDataTypes turns the catalogues into rows for it.
 */
#include "datatypes/kelvoran_tabwriter.h"

#include <algorithm>

#include "base/console.h"
#include "base/text.h"
#include "datatypes/catalogue.h"

namespace kelvoran {
namespace {

// Width in characters: every byte that is not a UTF-8 continuation byte starts one.
std::size_t displayWidth(std::string_view text) {
  // Padding by bytes would shift the borders after non-ASCII text: "é" is two bytes in UTF-8 but
  // counts as one here.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !isUtf8Continuation(c); }));
}

void appendBorder(std::string& out, const std::vector<std::size_t>& widths) {
  out += '+';
  for (std::size_t width : widths) {
    // The extra 2 matches the space on either side of each cell.
    out.append(width + 2, '-');
    out += '+';
  }
  out += '\n';
}

}  // namespace

std::string renderTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> titles;
  for (const std::string& text : header) titles.push_back(asciiUpper(text));

  std::vector<std::size_t> widths(titles.size(), 0);
  for (std::size_t i = 0; i < titles.size(); ++i) widths[i] = displayWidth(titles[i]);
  for (const auto& row : rows) {
    // The header fixes the number of columns; cells beyond it are neither measured nor printed.
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], displayWidth(row[i]));
    }
  }

  std::string out;
  appendBorder(out, widths);
  out += '|';
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // An odd space goes to the right: with room 3, the title gets 2 spaces before it and 3 after,
    // its margins included.
    const std::size_t room = widths[i] - displayWidth(titles[i]);
    out.append(1 + room / 2, ' ');
    out += titles[i];
    out.append(room - room / 2 + 1, ' ');
    out += '|';
  }
  out += '\n';
  appendBorder(out, widths);
  for (const auto& row : rows) {
    out += '|';
    for (std::size_t i = 0; i < widths.size(); ++i) {
      // A row shorter than the header is filled up with blank cells.
      const std::string_view cell = i < row.size() ? std::string_view(row[i]) : std::string_view();
      out += ' ';
      out += cell;
      // The subtraction cannot wrap below zero, because the first pass made the column at least as
      // wide as this cell.
      out.append(widths[i] - displayWidth(cell) + 1, ' ');
      out += '|';
    }
    out += '\n';
  }
  appendBorder(out, widths);
  return out;
}

void TableOfDataTypes(const std::vector<RegisteredCatalogue>& catalogues) {
  std::vector<std::vector<std::string>> rows;
  for (const RegisteredCatalogue& catalogue : catalogues) {
    for (const auto& [name, canonical] : *catalogue.types) {
      // The alias column stays blank for a name that stands for itself; MySQL's "INT" shows
      // INTEGER there.
      rows.push_back({name, catalogue.displayName, canonical == name ? std::string() : canonical});
    }
  }
  print(renderTable({"DataType", "Supported Database(s)", "Alias"}, rows));
}

}  // namespace kelvoran
