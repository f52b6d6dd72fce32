// What counts as a migration version in the history table, and the one order of versions.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace kelvoran {

// 1 to 15 decimal digits (the history column is VARCHAR(15)) with a value other than zero.
// Only such texts ever reach a history statement.
constexpr bool isValidVersion(std::string_view id) {
  if (id.empty() || id.size() > 15) return false;
  bool nonZero = false;
  for (char ch : id) {
    if (ch < '0' || ch > '9') return false;
    if (ch != '0') nonZero = true;
  }
  return nonZero;
}

constexpr bool isAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// Versions are numbers: "9" comes before "10". Between digit strings the one with fewer
// significant digits is smaller, equal lengths compare byte by byte, and of two spellings of
// one number ("7", "007") the shorter comes first, so distinct texts never tie. Texts that are
// not digits (a hand-made history row, a file named otherwise) follow every number, in byte
// order: the order stays total, so it can key a set.
constexpr bool versionLess(std::string_view a, std::string_view b) {
  const bool aNumber = isAllDigits(a), bNumber = isAllDigits(b);
  if (aNumber != bNumber) return aNumber;
  if (!aNumber) return a < b;
  const std::string_view aDigits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string_view bDigits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (aDigits.size() != bDigits.size()) return aDigits.size() < bDigits.size();
  if (aDigits != bDigits) return aDigits < bDigits;
  return a.size() < b.size();
}

// The name of a repeatable migration: "R_" and letters, digits, "_" or "-", at most 255 bytes
// (its key's room in the checksums table). Never a version: those are digits only.
constexpr bool isRepeatableName(std::string_view name) {
  if (name.size() <= 2 || name.size() > 255 || !name.starts_with("R_")) return false;
  for (char c : name.substr(2)) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
  }
  return true;
}

struct VersionOrder {
  using is_transparent = void;
  constexpr bool operator()(std::string_view a, std::string_view b) const {
    return versionLess(a, b);
  }
};

// Recorded versions, oldest first.
using VersionSet = std::set<std::string, VersionOrder>;

}  // namespace kelvoran
