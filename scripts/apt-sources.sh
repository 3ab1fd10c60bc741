#!/usr/bin/env bash
# The Debian 12 entries of a machine's apt sources, read in both forms apt takes: one-line
# (sources.list, sources.list.d/*.list) and deb822 (sources.list.d/*.sources). Prints them as one-line
# `deb` entries, one per address and suite, whatever mirror they name, the entry of the suite bookworm
# first; left out are source entries, disabled ones and other archives' (other suites, or components
# Debian's archive does not have). Fails with a message when there is none.
# Usage: scripts/apt-sources.sh [APT_DIR]   (default /etc/apt)
set -euo pipefail
apt_dir=${1:-/etc/apt}
shopt -s nullglob
one_line=()
[[ -f $apt_dir/sources.list ]] && one_line+=("$apt_dir/sources.list")
one_line+=("$apt_dir"/sources.list.d/*.list)
deb822=("$apt_dir"/sources.list.d/*.sources)

# emit(options, uri, suite, components): prints the entry when it is one of Debian 12's, after a sort key
# that puts the suite bookworm first.
common='
function emit(options, uri, suite, components,    n, parts, i, listed) {
  if (uri == "" || suite !~ /^bookworm(-updates|-security|-backports|-proposed-updates)?$/) return
  n = split(components, parts, " ")
  if (n == 0) return
  listed = ""
  for (i = 1; i <= n; i++) {
    if (parts[i] !~ /^(main|contrib|non-free|non-free-firmware)$/) return
    listed = listed (i > 1 ? " " : "") parts[i]
  }
  print (suite == "bookworm" ? 0 : 1) "\t" "deb " (options == "" ? "" : "[" options "] ") uri " " suite " " listed
}'

read_one_line() {
  awk "$common"'
    { sub(/^[ \t]+/, "") }
    /^#/ || NF == 0 || $1 != "deb" { next }
    {
      i = 2; options = ""
      if ($2 ~ /^\[/) {
        options = $2
        while (options !~ /\]$/ && i < NF) { i++; options = options " " $i }
        gsub(/^\[ *| *\]$/, "", options)
        i++
      }
      components = ""
      for (j = i + 2; j <= NF && $j !~ /^#/; j++) components = components (components == "" ? "" : " ") $j
      emit(options, $i, $(i + 1), components)
    }' "$@"
}

read_deb822() {
  awk "$common"'
    function flush(    nu, ns, uris, suites, u, s, options) {
      if (f["types"] ~ /(^| )deb( |$)/ && tolower(f["enabled"]) != "no") {
        options = ""
        if (f["architectures"] != "") { gsub(/^ +| +$/, "", f["architectures"]); gsub(/ +/, ",", f["architectures"]); options = "arch=" f["architectures"] }
        # A key written out in the entry has no one-line form; the root'"'"'s own Debian keyring serves instead.
        if (f["signed-by"] != "" && !inline_key) { gsub(/^ +| +$/, "", f["signed-by"]); gsub(/ +/, ",", f["signed-by"]); options = options (options == "" ? "" : " ") "signed-by=" f["signed-by"] }
        if (f["trusted"] != "") { gsub(/ /, "", f["trusted"]); options = options (options == "" ? "" : " ") "trusted=" f["trusted"] }
        nu = split(f["uris"], uris, " ")
        ns = split(f["suites"], suites, " ")
        for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) emit(options, uris[u], suites[s], f["components"])
      }
      delete f; field = ""; inline_key = 0
    }
    FNR == 1 { flush() }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { if (field == "signed-by") inline_key = 1; else if (field != "") f[field] = f[field] " " $0; next }
    {
      colon = index($0, ":")
      if (colon == 0) next
      field = tolower(substr($0, 1, colon - 1))
      value = substr($0, colon + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value)
      f[field] = value
    }
    END { flush() }' "$@"
}

# The main suite's entries first: the first one's address is the mirror a new root is made from.
entries=$( { ((${#one_line[@]} == 0)) || read_one_line "${one_line[@]}"; ((${#deb822[@]} == 0)) || read_deb822 "${deb822[@]}"; } |
  awk '!seen[$0]++' | sort -s -t "$(printf '\t')" -k1,1 | cut -f2-)
[[ -n $entries ]] || {
  echo "apt-sources.sh: no Debian 12 (bookworm) entry in $apt_dir/sources.list, sources.list.d/*.list or sources.list.d/*.sources" >&2
  exit 1
}
echo "$entries"
