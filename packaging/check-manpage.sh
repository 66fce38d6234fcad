#!/bin/sh
# Checks that jnm-play's man page says everything its --help says:
#   check-manpage.sh MANPAGE JNM_JAR PLAYER_JAR
# The options and the keys must be the same sets in both (names and
# arguments), each one's --help text must appear in its man page entry
# (the page may say more), and so must the description and the exit status.
# man itself must render the page without a warning.
set -u
man_page=${1:?usage: check-manpage.sh MANPAGE JNM_JAR PLAYER_JAR}
jars="${2:?}:${3:?}"
work=$(mktemp -d "${TMPDIR:-/tmp}/jnm-manpage.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check-manpage: FAIL: $*" >&2; status=1; }
status=0

java -Djava.awt.headless=true -cp "$jars" corvane.video.player.Main --help > "$work/help" \
  || { echo "check-manpage: FAIL: jnm-play --help failed" >&2; exit 1; }
grep -q -- "--headless" "$work/help" || { echo "check-manpage: FAIL: no options in --help" >&2; exit 1; }

# One line per entry of a --help section ("options:" or "keys in the
# window:"): NAME<TAB>TEXT, where NAME is the left column (an option with its
# argument, or a key) and TEXT the description with its continuation lines.
help_entries() {
  awk -v section="$1" '
    $0 == section { on = 1; next }
    on && /^$/ { exit }
    on && /^  [^ ]/ {
      if (name != "") print name "\t" text
      line = substr($0, 3)
      split(line, parts, /   */)
      name = parts[1]
      text = substr(line, length(name) + 1)
      next
    }
    on && /^   / { text = text " " $0 }
    END { if (name != "") print name "\t" text }' "$work/help"
}
# A paragraph of --help: from the line after PATTERN (or the first line) to a blank line.
help_paragraph() {
  awk -v start="$1" -v skip="$2" '
    !on && NR > skip && (start == "" || index($0, start) == 1) { on = 1; if (start != "") sub(/^[^:]*: */, ""); }
    on && /^$/ { exit }
    on { print }' "$work/help"
}

# The same from the man page source: the .TP entries of section SH, their tag
# (the line after .TP) and the text up to the next .TP, .SH or .PP.
man_entries() {
  awk -v section="$1" '
    /^\.SH / { on = ($0 == ".SH " section); next }
    !on { next }
    /^\.TP/ { if (name != "") print name "\t" text; name = ""; text = ""; tag = 1; next }
    /^\.(PP|IP)/ { if (name != "") print name "\t" text; name = ""; tag = 0; next }
    tag { sub(/^\.[A-Z]+ /, ""); gsub(/"/, ""); name = $0; tag = 0; next }
    name != "" { text = text " " $0 }
    END { if (name != "") print name "\t" text }' "$man_page"
}
man_section() {
  awk -v section="$1" '/^\.SH / { on = ($0 == ".SH " section); next } on { print }' "$man_page"
}
# Plain text: troff escapes and macros removed, white space made single.
plain() {
  sed -e 's/\\-/-/g; s/\\&//g; s/\\f[BIRP]//g; s/\\(em/--/g' -e 's/^\.[A-Z][A-Z]* *//' \
    | tr '\t\n' '  ' | tr -s ' ' | sed 's/^ //; s/ $//'
}

compare_entries() {
  what=$1
  help_entries "$2" > "$work/help.$what"
  man_entries "$3" > "$work/man.$what"
  [ -s "$work/help.$what" ] || fail "no $what found in --help"
  cut -f1 "$work/help.$what" | plain_lines | sort > "$work/help.$what.names"
  cut -f1 "$work/man.$what" | plain_lines | sort > "$work/man.$what.names"
  missing=$(comm -23 "$work/help.$what.names" "$work/man.$what.names")
  extra=$(comm -13 "$work/help.$what.names" "$work/man.$what.names")
  [ -z "$missing" ] || fail "$what in --help but not in the man page: $(echo $missing)"
  [ -z "$extra" ] || fail "$what in the man page but not in --help: $(echo $extra)"
  while IFS="$(printf '\t')" read -r name text; do
    name=$(printf '%s' "$name" | plain)
    want=$(printf '%s' "$text" | plain)
    have=$(while IFS="$(printf '\t')" read -r n t; do
             [ "$(printf '%s' "$n" | plain)" = "$name" ] && printf '%s' "$t" | plain
           done < "$work/man.$what")
    case "$have" in
      *"$want"*) ;;
      *) [ -z "$have" ] || fail "$what '$name': the man page says '$have', --help says '$want'" ;;
    esac
  done < "$work/help.$what"
}
plain_lines() { while IFS= read -r l; do printf "%s\n" "$(printf "%s" "$l" | plain)"; done; }

compare_entries option "options:" OPTIONS
compare_entries key "keys in the window:" KEYS

description=$(help_paragraph "" 2 | plain)
case "$(man_section DESCRIPTION | plain)" in
  *"$description"*) ;;
  *) fail "the man page's DESCRIPTION lacks --help's: '$description'" ;;
esac
exit_status=$(help_paragraph "exit status:" 0 | plain)
[ -n "$exit_status" ] || fail "no exit status in --help"
case "$(man_section "EXIT STATUS" | plain)" in
  *"$exit_status"*) ;;
  *) fail "the man page's EXIT STATUS lacks --help's: '$exit_status'" ;;
esac

# groff's own warnings (bad macros, lines it cannot set), as lintian checks them.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man reports: $warnings"

[ $status -eq 0 ] && echo "check-manpage: the man page matches jnm-play --help ($(wc -l < "$work/help.option") options, $(wc -l < "$work/help.key") keys)"
exit $status
