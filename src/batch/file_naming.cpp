/*
 * Splits a stem from its end: first the tile, then up to three tokens, then the role alias, and
 * what is left is the set. match() calls match_role() again after each token it strips, so a stem
 * that already ends in an alias is not cut further. The alias in a result is a view into the
 * rules, which must outlive it and keep their aliases unchanged meanwhile.
 */
#include "batch/file_naming.h"

#include <algorithm>
#include <cctype>

namespace varnello::batch {

namespace {

constexpr std::string_view SEPARATORS = "_-. ";
constexpr int MOST_TOKENS = 3;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

bool starts_with_letter(std::string_view s, char lower) {
  return !s.empty() && (s.front() == lower || s.front() == lower - 'a' + 'A');
}

// "2k" "4K" "16k", "LOD0" "lod2", "v002" "V3".
bool is_builtin_token(std::string_view t) {
  if (t.size() >= 2 && (t.back() == 'k' || t.back() == 'K') && all_digits(t.substr(0, t.size() - 1))) return true;
  if (t.size() >= 4 && starts_with_letter(t, 'l') && starts_with_letter(t.substr(1), 'o') &&
      starts_with_letter(t.substr(2), 'd') && all_digits(t.substr(3))) {
    return true;
  }
  return t.size() >= 2 && starts_with_letter(t, 'v') && all_digits(t.substr(1));
}

}  // namespace

NamingRules::NamingRules() {
  for (const Alias& a : builtin_aliases()) aliases_.push_back({std::string(a.text), a.role});
}

void NamingRules::add_alias(std::string_view alias, Role role) {
  std::string lower(alias);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Drops an earlier rule for the same text, so that an alias names one role and can be moved to
  // another.
  remove_alias(lower);
  aliases_.push_back({std::move(lower), role});
}

bool NamingRules::remove_alias(std::string_view alias) {
  return std::erase_if(aliases_, [&](const AliasRule& a) { return equal_in_any_case(alias, a.text); }) > 0;
}

void NamingRules::add_token_pattern(const std::string& pattern) {
  // Compiled first: a bad pattern throws before token_texts_ grows, and the two lists stay in
  // step.
  tokens_.emplace_back(pattern, std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
  token_texts_.push_back(pattern);
}

std::optional<const NamingRules::AliasRule*> NamingRules::alias_for(std::string_view text) const {
  for (const AliasRule& a : aliases_) {
    if (equal_in_any_case(text, a.text)) return &a;
  }
  return std::nullopt;
}

bool NamingRules::is_token(std::string_view token) const {
  if (is_builtin_token(token)) return true;
  return std::any_of(tokens_.begin(), tokens_.end(),
                     [&](const std::regex& r) { return std::regex_match(token.begin(), token.end(), r); });
}

// The set before the role alias that ends `stem`; empty when the stem is the alias alone.
std::optional<RoleFileName> NamingRules::match_role(std::string_view stem) const {
  if (const auto a = alias_for(stem)) return RoleFileName{"", (*a)->role, "", "", (*a)->text};
  // Leftmost separator first: the longest alias wins, so "rock_ambient_occlusion"
  // is the set "rock", not "rock_ambient".
  for (std::size_t i = 1; i + 1 < stem.size(); ++i) {
    // The loop's bounds keep both the set and the alias text from being empty.
    if (SEPARATORS.find(stem[i]) == std::string_view::npos) continue;
    if (const auto a = alias_for(stem.substr(i + 1))) {
      return RoleFileName{std::string(stem.substr(0, i)), (*a)->role, "", "", (*a)->text};
    }
  }
  return std::nullopt;
}

std::optional<RoleFileName> NamingRules::match(std::string_view stem) const {
  std::string udim;
  // A tile is 1001 and up: ".1001" ... ".1099" for the first ten rows.
  if (stem.size() > 5 && stem[stem.size() - 5] == '.' && all_digits(stem.substr(stem.size() - 4)) &&
      stem.substr(stem.size() - 4) >= "1001") {
    // Four digits were compared with four, so the order of the texts is that of the numbers.
    udim = stem.substr(stem.size() - 4);
    stem.remove_suffix(5);
  }
  std::size_t tokens_at = stem.size();
  for (int tokens = 0; tokens <= MOST_TOKENS; ++tokens) {
    // With "rock_rough_2k" and the alias "rough", the whole stem fails, "2k" is a token, so
    // tokens_at moves to its underscore, and "rock_rough" gives the set "rock" with tokens "_2k".
    if (auto m = match_role(stem.substr(0, tokens_at))) {
      m->tokens = stem.substr(tokens_at);
      m->udim = std::move(udim);
      return m;
    }
    const std::size_t sep = stem.substr(0, tokens_at).find_last_of(SEPARATORS);
    if (sep == std::string_view::npos || sep == 0 || !is_token(stem.substr(sep + 1, tokens_at - sep - 1))) break;
    tokens_at = sep;
  }
  return std::nullopt;
}

std::optional<RoleFileName> match_role_file(std::string_view stem) {
  // Built once, at the first call, and kept until the program ends, so the alias views in the
  // results stay valid.
  static const NamingRules builtin;
  return builtin.match(stem);
}

}  // namespace varnello::batch
