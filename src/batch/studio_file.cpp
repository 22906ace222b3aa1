/*
 * Finds a studio's TOML file, reads it into StudioRules and describes the rules in force.
 * read_studio_file parses the document and hands its sections in a fixed order to read_roles,
 * read_tokens, read_presets and read_batch, which all fill the same rules object. A wrong value is
 * thrown as a Mistake from wherever it is noticed, and read_studio_file turns it into a text with
 * its place in the file. The readers also add a line to set_here for what they take over, which
 * describe_rules prints.
 */
#include "batch/studio_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "batch/output_template.h"
#include "cli/messages.h"

namespace varnello::batch {

namespace fs = std::filesystem;

namespace {

// The built-in short suffixes, when a studio turns them on.
constexpr std::pair<std::string_view, Role> SHORT_SUFFIXES[] = {
    {"r", Role::Roughness}, {"m", Role::Metallic}, {"o", Role::AO}, {"h", Role::Height}};

// A mistake in the file, at the node it is about.
struct Mistake {
  // The message alone; located() puts the file, line and column in front of it.
  std::string what;
  toml::source_region where;
};

std::string at_line(const toml::source_region& where) { return "(line " + std::to_string(where.begin.line) + ")"; }

// For tables whose keys are roles. The error lists the known roles, built from ROLES so that it
// follows the engine's list.
Role role_of(const toml::key& key) {
  const auto role = role_named(key.str());
  if (!role) {
    std::string known;
    for (const Role r : ROLES) known.append(known.empty() ? "" : ", ").append(role_name(r));
    throw Mistake{"unknown role " + std::string(key.str()) + "; known are " + known, key.source()};
  }
  return *role;
}

// Returns a reference into the parsed document, so it must not outlive that document; callers copy
// what they keep.
const std::string& text_of(const toml::node& node, std::string_view what) {
  if (const auto* s = node.as_string()) return s->get();
  throw Mistake{std::string(what) + " takes text", node.source()};
}

const toml::table& table_of(const toml::node& node, std::string_view what) {
  if (const auto* t = node.as_table()) return *t;
  throw Mistake{std::string(what) + " takes a table", node.source()};
}

// Each text of a list, or the one text.
std::vector<const toml::node*> texts_of(const toml::node& node, std::string_view what) {
  // Nodes are returned rather than strings, so that a caller can still name the line of the one
  // text that is wrong.
  std::vector<const toml::node*> texts;
  if (const auto* list = node.as_array()) {
    for (const toml::node& n : *list) texts.push_back(&n);
  } else {
    texts.push_back(&node);
  }
  // All entries are checked before any is returned, so a caller does not apply half a list and
  // then meet a number in it. An empty list passes and yields nothing.
  for (const toml::node* n : texts) text_of(*n, what);
  return texts;
}

// A misspelt key would otherwise be ignored without a word, and the studio would believe its rule
// was in force.
void only_keys(const toml::table& table, std::string_view where, std::set<std::string_view> known) {
  for (const auto& [key, node] : table) {
    if (!known.contains(key.str())) throw Mistake{"unknown key " + std::string(key.str()) + " in " + std::string(where), key.source()};
  }
}

// The steps run in this order however the file is written. Removing comes before adding, so an
// alias can be taken from one role and given to another in the same file; prefer comes last
// because it looks up the aliases left by the other three.
void read_roles(const toml::table& roles, StudioRules& rules) {
  only_keys(roles, "[roles]", {"add", "remove", "short", "prefer"});
  if (const toml::node* remove = roles.get("remove")) {
    for (const toml::node* n : texts_of(*remove, "roles.remove")) {
      const std::string& alias = text_of(*n, "roles.remove");
      if (!rules.naming.remove_alias(alias)) throw Mistake{"no alias " + alias + " to remove", n->source()};
      rules.set_here.push_back("roles.remove = " + alias + " " + at_line(n->source()));
    }
  }
  if (const toml::node* add = roles.get("add")) {
    for (const auto& [key, node] : table_of(*add, "roles.add")) {
      const Role role = role_of(key);
      for (const toml::node* n : texts_of(node, "roles.add")) {
        const std::string& alias = text_of(*n, "roles.add");
        if (alias.empty()) throw Mistake{"an alias cannot be empty", n->source()};
        rules.naming.add_alias(alias, role);
        rules.set_here.push_back("roles.add." + std::string(role_name(role)) + " = " + alias + " " + at_line(n->source()));
      }
    }
  }
  // Takes two forms: true adds the four built-in letters, false adds none but is still recorded,
  // and a table names its own letters.
  if (const toml::node* short_ones = roles.get("short")) {
    if (const auto* on = short_ones->as_boolean()) {
      if (on->get()) {
        for (const auto& [letter, role] : SHORT_SUFFIXES) rules.naming.add_alias(letter, role);
      }
      rules.set_here.push_back(std::string("roles.short = ") + (on->get() ? "true" : "false") + " " +
                               at_line(short_ones->source()));
    } else {
      for (const auto& [key, node] : table_of(*short_ones, "roles.short (true, false or a table)")) {
        // The table runs the other way round from roles.add: the key is the suffix and the value
        // is the role, as in x = "roughness".
        const auto role = role_named(text_of(node, "roles.short"));
        if (!role) throw Mistake{"unknown role " + text_of(node, "roles.short"), node.source()};
        if (key.str().size() != 1) throw Mistake{"a short suffix is one letter", key.source()};
        rules.naming.add_alias(key.str(), *role);
        rules.set_here.push_back("roles.short." + std::string(key.str()) + " = " + std::string(role_name(*role)) + " " +
                                 at_line(node.source()));
      }
    }
  }
  if (const toml::node* prefer = roles.get("prefer")) {
    for (const auto& [key, node] : table_of(*prefer, "roles.prefer")) {
      const Role role = role_of(key);
      const std::string& alias = text_of(node, "roles.prefer");
      const auto known = rules.naming.alias_for(alias);
      // The alias must be in force and belong to this very role; otherwise the preference could
      // never pick a file.
      if (!known || (*known)->role != role) {
        throw Mistake{alias + " is no alias of " + std::string(role_name(role)), node.source()};
      }
      // The rule's own text is stored, not the file's spelling, because preferred_file compares it
      // exactly with the alias that a match reports.
      rules.prefer[role] = (*known)->text;
      rules.set_here.push_back("roles.prefer." + std::string(role_name(role)) + " = " + alias + " " + at_line(node.source()));
    }
  }
}

void read_tokens(const toml::table& tokens, StudioRules& rules) {
  only_keys(tokens, "[tokens]", {"patterns"});
  if (const toml::node* patterns = tokens.get("patterns")) {
    for (const toml::node* n : texts_of(*patterns, "tokens.patterns")) {
      const std::string& pattern = text_of(*n, "tokens.patterns");
      try {
        // A malformed pattern makes std::regex throw. It is turned into a Mistake here, since
        // read_studio_file catches nothing else while it reads the sections.
        rules.naming.add_token_pattern(pattern);
      } catch (const std::regex_error& e) {
        throw Mistake{"not a pattern: " + pattern + " (" + e.what() + ")", n->source()};
      }
      rules.set_here.push_back("tokens.patterns = " + pattern + " " + at_line(n->source()));
    }
  }
}

// "ao", "1-roughness", "normal.x", or a whole number 0-255.
engine::PresetChannel channel_of(const toml::node& node, std::string_view where) {
  if (const auto* n = node.as_integer()) {
    // Checked before the cast to eight bits, which would turn 256 into 0.
    if (n->get() < 0 || n->get() > 255) throw Mistake{std::string(where) + " takes a constant from 0 to 255", node.source()};
    return static_cast<std::uint8_t>(n->get());
  }
  const std::string& text = text_of(node, std::string(where) + " (a role, 1-role or a constant 0-255)");
  // AO is only a starting value; the role is set at the end, once the name is known.
  engine::Slot slot{Role::AO};
  std::string_view name = text;
  // The prefix is taken off first so that it combines with the parts of a normal: "1-normal.x"
  // sets invert, leaves "normal.x", then sets NormalX and looks up "normal".
  if (name.starts_with("1-")) {
    slot.invert = true;
    name.remove_prefix(2);
  }
  if (name == "normal.x" || name == "normal.y") {
    slot.part = name.back() == 'x' ? engine::Part::NormalX : engine::Part::NormalY;
    name = "normal";
  }
  const auto role = engine::find_role(name);
  // A bare "normal" is refused too, because one channel can hold only one of its components.
  if (!role || (*role == Role::Normal && slot.part == engine::Part::Value)) {
    throw Mistake{"unknown channel " + text + "; a channel is a role (ao, roughness, metallic, height, smoothness, "
                  "detail, albedo), normal.x, normal.y, 1- before one of those, or a constant 0-255",
                  node.source()};
  }
  slot.role = *role;
  return slot;
}

// True for a text made of letters, digits and the characters in `extra`; an empty text is refused,
// though all_of alone would accept it.
bool plain_word(std::string_view text, std::string_view extra) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

// Builds one preset from its table, or throws at the first mistake. Mistakes about something
// absent point at the preset's key, as there is no node of their own to point at.
engine::Preset read_preset(const toml::key& key, const toml::table& table) {
  engine::Preset preset;
  preset.name = std::string(key.str());
  const std::string where = "[presets." + preset.name + "]";
  // plain_word lets capitals through, so they are tested for separately: "orm-2" passes, "ORM"
  // does not.
  if (!plain_word(preset.name, "-") ||
      std::any_of(preset.name.begin(), preset.name.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); })) {
    throw Mistake{"a preset's name is lower-case letters, digits and dashes: " + preset.name, key.source()};
  }
  // A studio adds presets but cannot redefine a built-in one, so a built-in name means the same
  // with any studio file.
  if (engine::find_preset(preset.name)) throw Mistake{"the preset " + preset.name + " is built in", key.source()};
  only_keys(table, where, {"suffix", "description", "r", "g", "b", "a", "missing", "depth"});
  const toml::node* suffix = table.get("suffix");
  if (!suffix) throw Mistake{where + " needs a suffix, the outputs' name after the set (suffix = \"ORM\")", key.source()};
  preset.suffix = text_of(*suffix, where + " suffix");
  if (!plain_word(preset.suffix, "")) throw Mistake{"a suffix is letters and digits: " + preset.suffix, suffix->source()};
  preset.description = "studio preset";
  if (const toml::node* d = table.get("description")) preset.description = text_of(*d, where + " description");
  bool any_role = false;
  constexpr std::string_view LETTERS = "rgba";
  for (std::size_t c = 0; c < 4; ++c) {
    // The key is a view of one character inside LETTERS, and its position is the channel's index:
    // "b" fills channels[2]. A letter that is not in the table leaves its channel at the preset's
    // default.
    if (const toml::node* n = table.get(std::string_view(&LETTERS[c], 1))) {
      preset.channels[c] = channel_of(*n, where + " " + std::string(1, LETTERS[c]));
      any_role = any_role || preset.slot(c);
    }
  }
  // A preset made of constants alone would read no input.
  if (!any_role) throw Mistake{where + " takes at least one channel from a role (r = \"ao\")", key.source()};
  if (const toml::node* missing = table.get("missing")) {
    for (const auto& [role_key, node] : table_of(*missing, where + " missing")) {
      const auto role = engine::find_role(role_key.str());
      if (!role) throw Mistake{"unknown role " + std::string(role_key.str()) + " in " + where + " missing", role_key.source()};
      const auto* n = node.as_integer();
      // The null test must come first: a value that is not an integer gives no node to read from.
      if (!n || n->get() < 0 || n->get() > 255) throw Mistake{"a missing role's value is 0 to 255", node.source()};
      preset.missing[*role] = static_cast<std::uint8_t>(n->get());
    }
  }
  if (const toml::node* depth = table.get("depth")) {
    const auto* n = depth->as_integer();
    if (!n || (n->get() != 8 && n->get() != 16)) throw Mistake{where + " depth is 8 or 16", depth->source()};
    // Set only when the file names a depth; preset_line likewise mentions the depth only when
    // there is one.
    preset.depth = static_cast<int>(n->get());
  }
  return preset;
}

std::string preset_line(const engine::Preset& p) {
  std::string line = "presets." + p.name + " =";
  constexpr std::string_view LETTERS = "RGBA";
  for (std::size_t c = 0; c < 4; ++c) {
    // An unset colour channel is shown as 0, while an unset alpha still goes to channel_text,
    // which words it.
    line += " " + std::string(1, LETTERS[c]) + " " + (c < 3 && !p.channels[c] ? "0" : engine::channel_text(p.channels[c]));
  }
  line += ", suffix " + p.suffix;
  for (const auto& [role, value] : p.missing) line += ", missing " + std::string(engine::role_name(role)) + " " + std::to_string(value);
  if (p.depth) line += ", " + std::to_string(*p.depth) + "-bit";
  return line;
}

void read_presets(const toml::table& presets, StudioRules& rules) {
  std::vector<engine::Preset> read;
  for (const auto& [key, node] : presets) {
    read.push_back(read_preset(key, table_of(node, "[presets." + std::string(key.str()) + "]")));
    rules.set_here.push_back(preset_line(read.back()) + " " + at_line(node.source()));
  }
  // The finished list is stored as const behind a shared pointer, so copies of the rules share one
  // list that nobody can change through them.
  rules.presets = std::make_shared<const std::vector<engine::Preset>>(std::move(read));
}

void read_batch(const toml::table& batch, StudioRules& rules) {
  only_keys(batch, "[batch]", {"preset", "out"});
  if (const toml::node* preset = batch.get("preset")) {
    rules.preset = text_of(*preset, "batch.preset");
    rules.set_here.push_back("batch.preset = " + *rules.preset + " " + at_line(preset->source()));
  }
  if (const toml::node* out = batch.get("out")) {
    rules.out = text_of(*out, "batch.out");
    // Parsed only to find mistakes while the line is still known; the rules keep the text, not the
    // parsed template.
    const auto parsed = OutputTemplate::parse(*rules.out);
    if (const auto* why = std::get_if<std::string>(&parsed)) throw Mistake{*why, out->source()};
    rules.set_here.push_back("batch.out = " + *rules.out + " " + at_line(out->source()));
  }
}

std::string located(const fs::path& file, const toml::source_region& where, const std::string& what) {
  return file.string() + ":" + std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column) + ": " + what;
}

}  // namespace

// Lists the candidate files, nearest first, for each folder in turn: for /a/b it gives those in
// /a/b, /a and /. Folders that share a parent list it again, which does not change which file is
// found first.
std::vector<fs::path> studio_file_places(const std::vector<std::string>& dirs) {
  std::vector<fs::path> places;
  for (const std::string& d : dirs) {
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist yet, such as an output folder
    // still to be made. A folder that cannot be resolved is passed over.
    fs::path dir = fs::weakly_canonical(fs::absolute(d), ec);
    if (ec) continue;
    for (;;) {
      places.push_back(dir / STUDIO_FILE_NAME);
      // The parent of the root is the root itself, so without this test the loop would never end.
      if (!dir.has_parent_path() || dir.parent_path() == dir) break;
      dir = dir.parent_path();
    }
  }
  return places;
}

// The first regular file wins and files further up are not merged with it. The error code keeps a
// folder that cannot be read from throwing; it counts as having no file.
std::optional<fs::path> find_studio_file(const std::vector<std::string>& dirs) {
  for (const fs::path& candidate : studio_file_places(dirs)) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Returns either complete rules or one message. The first mistake ends the reading, and the rules
// filled up to then are dropped with it.
std::variant<StudioRules, std::string> read_studio_file(const fs::path& file) {
  StudioRules rules;
  rules.file = file;
  toml::table doc;
  try {
    doc = toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    return located(file, e.source(), std::string(e.description()));
  } catch (const std::exception& e) {
    return file.string() + ": " + e.what();
  }
  try {
    only_keys(doc, "the studio file", {"roles", "tokens", "presets", "batch"});
    // Every section is optional; one that is absent leaves its part of the rules as StudioRules
    // starts out.
    if (const toml::node* roles = doc.get("roles")) read_roles(table_of(*roles, "[roles]"), rules);
    if (const toml::node* tokens = doc.get("tokens")) read_tokens(table_of(*tokens, "[tokens]"), rules);
    if (const toml::node* presets = doc.get("presets")) read_presets(table_of(*presets, "[presets]"), rules);
    if (const toml::node* batch = doc.get("batch")) read_batch(table_of(*batch, "[batch]"), rules);
  } catch (const Mistake& m) {
    return located(file, m.where, m.what);
  }
  return rules;
}

std::string describe_rules(const StudioRules& rules) {
  std::ostringstream out;
  out << "studio file: " << (rules.file.empty() ? std::string("none") : rules.file.string()) << "\n";
  // Empty without a studio file; it marks the entries below that do not come built in.
  const std::string origin = rules.file.empty() ? "" : rules.file.filename().string();
  if (!rules.set_here.empty()) {
    out << "set by " << origin << ":\n";
    for (const std::string& line : rules.set_here) out << "  " << line << "\n";
  }
  out << "aliases in force:\n";
  for (const Role r : ROLES) {
    out << "  " << role_name(r) << ":";
    for (const NamingRules::AliasRule& a : rules.naming.aliases()) {
      if (a.role != r) continue;
      // Text and role must both agree, so a built-in alias that the studio gave to another role is
      // shown as the studio's.
      const bool builtin = std::any_of(builtin_aliases().begin(), builtin_aliases().end(),
                                       [&](const Alias& b) { return b.text == a.text && b.role == a.role; });
      out << " " << a.text << (builtin ? "" : " (" + origin + ")");
    }
    if (const auto p = rules.prefer.find(r); p != rules.prefer.end()) out << "; " << p->second << " wins (" << origin << ")";
    out << "\n";
  }
  out << "tokens after the role: 2k 4K (a resolution), LOD0, v002 (built in)";
  for (const std::string& t : rules.naming.token_patterns()) out << ", " << t << " (" << origin << ")";
  out << "\n";
  out << "presets: " << cli::preset_names_text() << " (built in)";
  for (const engine::Preset& p : *rules.presets) out << ", " << p.name << " (" << origin << ")";
  out << "\n";
  out << "preset: " << (rules.preset ? *rules.preset + " (" + origin + ")" : std::string("none: --preset names it")) << "\n";
  out << "output template: "
      << (rules.out ? *rules.out + " (" + origin + ")" : std::string(DEFAULT_OUTPUT_TEMPLATE) + " (built in)") << "\n";
  return out.str();
}

// Picks the one file whose name uses the alias preferred for the role. Gives nullopt when the role
// has no preference, when no file uses that alias, or when several do.
std::optional<fs::path> preferred_file(const StudioRules& rules, Role role, const std::vector<fs::path>& files) {
  const auto wanted = rules.prefer.find(role);
  if (wanted == rules.prefer.end()) return std::nullopt;
  std::optional<fs::path> chosen;
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    const auto dot = name.rfind('.');
    // Only the last ending is cut off, so "rock.v2_rough.png" is matched as "rock.v2_rough".
    const auto m = rules.naming.match(dot == std::string::npos ? name : name.substr(0, dot));
    if (!m || m->alias != wanted->second) continue;
    // A second file with the same alias means the preference does not settle the choice, so none
    // is made rather than one that depends on the order of the list.
    if (chosen) return std::nullopt;
    chosen = f;
  }
  return chosen;
}

}  // namespace varnello::batch
