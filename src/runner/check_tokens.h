// Reading the tokens of one statement for the rules of check: names as the database resolves
// them, and a cursor over the words.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "dialects/sql_script.h"

namespace kelvoran::check {

using Kind = SqlToken::Kind;

inline bool sameWord(std::string_view word, std::string_view upperWord) {
  return equalsIgnoringAsciiCase(word, upperWord);
}

// A table name as the database resolves it: unquoted parts fold to lower case (PostgreSQL
// folds, the others compare table names without case here); quoted PostgreSQL parts keep it.
struct TableName {
  std::vector<std::string> parts;
  std::string shown;  // as written, for messages

  // Equal when the last parts are, and the schemas too where both name one.
  bool sameTable(const TableName& other) const {
    if (parts.empty() || other.parts.empty() || parts.back() != other.parts.back()) return false;
    return parts.size() == 1 || other.parts.size() == 1 || parts == other.parts;
  }
};

// Walks the tokens of one statement (or of one ALTER TABLE action).
class Tokens {
 public:
  Tokens(std::span<const SqlToken> tokens, SqlSyntax syntax) : tokens_(tokens), syntax_(syntax) {}

  bool done() const { return pos_ >= tokens_.size(); }
  bool atWord(std::string_view upperWord, std::size_t ahead = 0) const {
    const std::size_t at = pos_ + ahead;
    return at < tokens_.size() && tokens_[at].kind == Kind::Word &&
           sameWord(tokens_[at].text, upperWord);
  }
  bool atAnyWord(std::initializer_list<std::string_view> words) const {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return atWord(w); });
  }
  // Takes the word when it is next.
  bool word(std::string_view upperWord) {
    if (!atWord(upperWord)) return false;
    ++pos_;
    return true;
  }
  bool words(std::initializer_list<std::string_view> sequence) {
    std::size_t ahead = 0;
    for (std::string_view w : sequence) {
      if (!atWord(w, ahead++)) return false;
    }
    pos_ += sequence.size();
    return true;
  }
  void skipWords(std::initializer_list<std::string_view> optional) {
    while (atAnyWord(optional)) ++pos_;
  }
  void skip() { ++pos_; }

  // name [. name]...; nothing taken when no name is next.
  std::optional<TableName> name() {
    TableName table;
    while (!done()) {
      const SqlToken& token = tokens_[pos_];
      if (token.kind == Kind::Word) {
        table.parts.push_back(asciiLower(token.text));
      } else if (token.kind == Kind::QuotedName) {
        std::string_view inner = token.text.substr(1, token.text.size() - 2);
        table.parts.push_back(syntax_ == SqlSyntax::Postgres ? std::string(inner)
                                                             : asciiLower(inner));
      } else {
        break;
      }
      table.shown += token.text;
      ++pos_;
      if (done() || tokens_[pos_].text != ".") break;
      table.shown += '.';
      ++pos_;
    }
    if (table.parts.empty()) return std::nullopt;
    return table;
  }

  std::span<const SqlToken> rest() const { return tokens_.subspan(std::min(pos_, tokens_.size())); }

 private:
  std::span<const SqlToken> tokens_;
  SqlSyntax syntax_;
  std::size_t pos_ = 0;
};

// The parts of an ALTER TABLE between the commas outside parentheses.
inline std::vector<std::span<const SqlToken>> alterActions(std::span<const SqlToken> tokens) {
  std::vector<std::span<const SqlToken>> actions;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size()) {
      if (tokens[i].kind == Kind::Open) ++depth;
      if (tokens[i].kind == Kind::Close && depth > 0) --depth;
      if (depth > 0 || tokens[i].text != ",") continue;
    }
    if (i > start) actions.push_back(tokens.subspan(start, i - start));
    start = i + 1;
  }
  return actions;
}

}  // namespace kelvoran::check
