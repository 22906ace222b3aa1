#!/usr/bin/env bash
# The staged manual pages render without warnings and hold their sections;
# the shell completions load, and bash, fish and zsh complete the presets the
# program names, those of a --config on the line too. Every option the help
# lists is in the page and in each completion, so an option added to the
# program and not to them is caught.
# Usage: docs_test.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
prefix=$(stage_install "$1")
pack=$prefix/bin/varnello-pack
man1=$prefix/share/man/man1
bash_file=$prefix/share/bash-completion/completions/varnello-pack
zsh_file=$prefix/share/zsh/vendor-completions/_varnello-pack
fish_file=$prefix/share/fish/vendor_completions.d/varnello-pack.fish

render() { MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>"$WORK/warnings"; }
for page in varnello varnello-pack; do
  [ -f "$man1/$page.1.gz" ] || fail "share/man/man1/$page.1.gz missing"
  render "$man1/$page.1.gz" >"$WORK/$page.txt" || fail "man -l $page.1.gz failed"
  [ ! -s "$WORK/warnings" ] || fail "$page(1) renders with warnings: $(cat "$WORK/warnings")"
done
for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT; do
  grep -q "^$section" "$WORK/varnello.txt" || fail "varnello(1) lacks $section"
done
for section in NAME SYNOPSIS OPTIONS BATCH PRESETS EXAMPLES "EXIT STATUS" ENVIRONMENT FILES; do
  grep -q "^$section" "$WORK/varnello-pack.txt" || fail "varnello-pack(1) lacks $section"
done
for word in OMP_NUM_THREADS .varnello-pack-manifest varnello-pack.toml; do
  grep -qF -- "$word" "$WORK/varnello-pack.txt" || fail "varnello-pack(1) does not mention $word"
done

presets=$("$pack" --list-presets --names)
[ -n "$presets" ] || fail "--list-presets --names printed nothing"
options=$({ "$pack" --help; "$pack" batch --help; } | grep -oE -- '(^|[ ,(])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
[[ $options == *--preset* && $options == *--dry-run* ]] || fail "the help's options were not found: $options"
for preset in $presets; do
  grep -qw -- "$preset" "$WORK/varnello-pack.txt" || fail "varnello-pack(1) lacks the preset $preset"
done
for option in $options; do
  grep -qF -- "$option" "$WORK/varnello-pack.txt" || fail "varnello-pack(1) lacks $option"
  for file in "$bash_file" "$zsh_file" "$fish_file"; do
    case $file in
      *.fish) name=${option#-} && pattern="-[sl] ${name#-}( |$)" ;;
      *) pattern="(^|[ '\"(,{)])${option}([ =\['\"|),}]|$)" ;;
    esac
    grep -qE -- "$pattern" "$file" || fail "$(basename "$file") lacks $option"
  done
done

bash -n "$bash_file" || fail "the bash completion does not parse"
if command -v zsh >/dev/null; then zsh -n "$zsh_file" || fail "the zsh completion does not parse"; fi
if command -v fish >/dev/null; then fish -n "$fish_file" || fail "the fish completion does not parse"; fi

# Completed for real: the presets come from the program on PATH, and those
# of the studio file a --config on the line names too, in either spelling.
export PATH=$prefix/bin:$PATH
studio=$WORK/studio.toml
printf '[presets.terrain]\nsuffix = "TRM"\nr = "ao"\n' >"$studio"
studio_presets=$(printf '%s\nterrain' "$presets")
# WANTED WORD...: the line's words as bash splits them, the last completed.
bash_completes() {
  local wanted=$1 got line
  shift
  line="$*" && line=${line// = /=}
  got=$(bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; COMP_LINE=$2; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_POINT=${#COMP_LINE}
    _varnello_pack varnello-pack "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$bash_file" "$line" "$@")
  [ "$(sort <<<"$got")" = "$(sort <<<"$wanted")" ] || fail "bash completes '$line' with: $got"
}
# WANTED LINE
fish_completes() {
  local got
  got=$(fish -c "source '$fish_file'; complete -C'$2'" | cut -f1)
  [ "$(sort <<<"$got")" = "$(sort <<<"$1")" ] || fail "fish completes '$2' with: $got"
}
# WANTED LINE: zsh, interactive on a terminal of its own (zpty), lists every
# wanted word at a Tab after the line.
cat >"$WORK/complete.zsh" <<'ZSH'
zmodload zsh/zpty || exit 1
setopt extended_glob
functions_dir=$1 line=$2
shift 2
shown=
# Reads what the terminal shows until each word given is there (whole words,
# its escapes left out), for 20 s at most.
read_until() {
  local chunk i
  local -a words missing
  for i in {1..200}; do
    if zpty -r -t z chunk; then shown+=$chunk; else sleep 0.1; fi
    words=(${=${shown//($'\e'\[[0-9;?]#[a-zA-Z]|$'\r')/ }})
    missing=(${argv:|words})
    (( $#missing == 0 )) && return 0
  done
  return 1
}
zpty z zsh -f -i
zpty -w z "PS1='>'; fpath=(${(q)functions_dir} \$fpath); autoload -U compinit; compinit -u -D; print RE''ADY"
read_until READY
shown=
zpty -w -n z "$line"$'\t'
read_until "$@"
print -r -- ${shown//($'\e'\[[0-9;?]#[a-zA-Z]|$'\r')/ }
zpty -d z
ZSH
zsh_completes() {
  local got word
  got=$(zsh -f "$WORK/complete.zsh" "${zsh_file%/*}" "$2" $1)
  for word in $1; do
    grep -qE "(^|[[:space:]])$word([[:space:]]|\$)" <<<"$got" || fail "zsh completes '$2' without $word: $got"
  done
}
if [ -f /usr/share/bash-completion/bash_completion ]; then
  bash_completes "$presets" varnello-pack --preset ""
  bash_completes "$studio_presets" varnello-pack --config "$studio" --preset ""
  bash_completes "$studio_presets" varnello-pack --config = "$studio" --preset ""
  bash_completes "$studio_presets" varnello-pack batch --config "$studio" --from ""
fi
if command -v fish >/dev/null; then
  fish_completes "$presets" "varnello-pack --preset "
  fish_completes "$studio_presets" "varnello-pack --config $studio --preset "
  fish_completes "$studio_presets" "varnello-pack --config=$studio --preset "
  fish_completes "$studio_presets" "varnello-pack batch --config $studio --from "
  fish_completes --dry-run "varnello-pack batch --dr"
fi
if command -v zsh >/dev/null; then
  zsh_completes "$studio_presets" "varnello-pack --config $studio --preset "
  zsh_completes "$studio_presets" "varnello-pack --config=$studio --preset "
  zsh_completes "$studio_presets" "varnello-pack batch --config $studio --from "
fi

echo "manual pages and completions: all checks passed"
