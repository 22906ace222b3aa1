// How texture files name their set and role, as studios' trees have them:
// "rock_AO", "Rock_01-roughness", "rock_wall_08_rough_2k" (tokens after
// the role), "Hero_Skin_Roughness.1001" (a UDIM tile), "roughness" alone
// (the folder is the set).
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "batch/roles.h"

namespace varnello::batch {

struct RoleFileName {
  std::string set;  // the name before the separator; empty: the file is named by its role alone
  Role role;
  std::string tokens;  // what follows the role, separators kept: "_2k", "_LOD0_v002"
  std::string udim;    // the tile, "1001", or empty
  std::string_view alias{};  // the alias matched, lower case; the rules' own text
};

// The aliases of each role and the tokens that may follow them: built in,
// and as a studio file changes them.
class NamingRules {
 public:
  NamingRules();  // the built-in aliases and tokens

  void add_alias(std::string_view alias, Role role);  // any case
  bool remove_alias(std::string_view alias);          // false: there was none
  // A token that may follow the role, whole, letters in any case (ECMAScript syntax).
  void add_token_pattern(const std::string& pattern);  // throws std::regex_error

  struct AliasRule {
    std::string text;  // lower case
    Role role;
  };
  const std::vector<AliasRule>& aliases() const { return aliases_; }
  const std::vector<std::string>& token_patterns() const { return token_texts_; }

  std::optional<RoleFileName> match(std::string_view stem) const;
  std::optional<const AliasRule*> alias_for(std::string_view text) const;

 private:
  std::optional<RoleFileName> match_role(std::string_view stem) const;
  bool is_token(std::string_view token) const;

  std::vector<AliasRule> aliases_;
  std::vector<std::regex> tokens_;
  std::vector<std::string> token_texts_;
};

// A file name without its ending: the set it names and its role, when it
// ends in a separator ("_", "-", "." or a space) and a role alias, then
// perhaps tokens (a resolution "2k", a level of detail "LOD0", a version
// "v002", in any case, each after a separator) and a UDIM tile (".1001").
// The built-in rules' match.
std::optional<RoleFileName> match_role_file(std::string_view stem);

}  // namespace varnello::batch
