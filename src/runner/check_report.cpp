/*
 * Turns a list of findings into terminal text or a JSON document, sums it up in one closing line,
 * and decides whether it fails the check. Both renderers keep the order in which the findings
 * arrive. The text form escapes control bytes through visible, while the JSON form leaves escaping
 * to the library. Counts are taken from the list on each call, so no state is shared.
 */
#include "runner/check_report.h"
#include "base/text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kelvoran {
namespace {

std::string_view severityName(Severity severity) {
  return severity == Severity::Error ? "ERROR" : "WARNING";
}

// A path is the user's own, but one control byte in it could still rewrite the terminal line.
std::string visible(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and pass for a control
    // byte below 0x20; the cast keeps it whole.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      // The high four bits come first: escape, 0x1b, is written as \x1b. A line feed becomes \x0a,
      // so it cannot split a finding over two lines.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t countOf(std::span<const Finding> findings, Severity severity) {
  return static_cast<std::size_t>(std::count_if(
      findings.begin(), findings.end(), [&](const Finding& f) { return f.severity == severity; }));
}

}  // namespace

std::string renderFindingsText(std::span<const Finding> findings) {
  std::string out;
  for (const Finding& finding : findings) {
    out += severityName(finding.severity);
    out += ' ';
    out += finding.file.empty() ? "version " + visible(finding.version) : visible(finding.file);
    out += " [" + finding.rule + "] ";
    out += visible(finding.message);
    out += "; instead: ";
    out += visible(finding.saferForm);
    out += '\n';
  }
  return out;
}

std::string renderFindingsJson(std::span<const Finding> findings) {
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  for (const Finding& finding : findings) {
    // Like status -format=json: null where no file or no version is known.
    const auto orNull = [](const std::string& text) { return text.empty() ? Json() : Json(text); };
    list.push_back({{"severity", severityName(finding.severity)},
                    {"file", orNull(finding.file)},
                    {"version", orNull(finding.version)},
                    {"rule", finding.rule},
                    {"message", finding.message},
                    {"saferForm", finding.saferForm}});
  }
  // Moving `list` is harmless to the counts, which read `findings`.
  const Json document = {{"findings", std::move(list)},
                         {"errors", countOf(findings, Severity::Error)},
                         {"warnings", countOf(findings, Severity::Warning)}};
  // Bytes that are not UTF-8 (a file name can hold any) become U+FFFD instead of an exception.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string findingsSummary(std::span<const Finding> findings, std::size_t files) {
  return counted(files, "migration file") +
         " checked: " + counted(countOf(findings, Severity::Error), "error") + ", " +
         counted(countOf(findings, Severity::Warning), "warning") + ".";
}

bool findingsFail(std::span<const Finding> findings, bool strict) {
  // Warnings alone pass unless `strict` is set; an empty list passes either way.
  return strict ? !findings.empty() : countOf(findings, Severity::Error) > 0;
}

}  // namespace kelvoran
