#!/usr/bin/env bash
# Builds the Debian package, checks it as Debian's own tools do, installs it on
# this machine, runs what it installed, and removes it again, checking that
# nothing is left behind. Run as root (CI runs it after `make test`).
#   tests/package/test_package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
build=${1:-build}

fail() { echo "test_package: $*" >&2; exit 1; }

tools="lintian appstream desktop-file-utils man-db xdg-utils shared-mime-info bash-completion xvfb xauth"
missing=$(for p in $tools; do dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || echo "$p"; done)
if [ -n "$missing" ]; then
    apt-get update -qq
    # shellcheck disable=SC2086 # one package a word
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
if dpkg-query -W -f='${Status}\n' mapotvar 2>/dev/null | grep -q 'installed'; then
    fail "mapotvar is already installed on this machine; remove it first (apt-get purge mapotvar)"
fi

make package BUILD="$build"
debs=(mapotvar_*_amd64.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one mapotvar_*_amd64.deb, found: ${debs[*]}"; fi
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[ "$deb" = "mapotvar_${version}_amd64.deb" ] || fail "$deb does not carry the version $version"

work=$(mktemp -d)
installed=false
cleanup() {
    if $installed; then DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq mapotvar >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== lintian"
lintian_status=0
lintian_out=$(lintian --fail-on error "$deb" 2>&1) || lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_out" || true
[ $lintian_status -eq 0 ] || fail "lintian reports errors"

echo "== desktop entry, AppStream metadata, manual pages"
dpkg-deb -x "$deb" "$work/root"
desktop=$(desktop-file-validate "$work/root/usr/share/applications/mapotvar.desktop" 2>&1) || fail "desktop-file-validate: $desktop"
echo "$desktop"
grep -v ': hint: ' <<<"$desktop" | grep -q . && fail "desktop-file-validate reports problems"
# appstreamcli exits non-zero on warnings too; errors ("E:") are what fail here.
appstream=$(appstreamcli validate --no-net --no-color "$work/root/usr/share/metainfo/mapotvar.metainfo.xml" 2>&1 || true)
echo "$appstream"
grep -q '^E:' <<<"$appstream" && fail "appstreamcli reports errors"
for page in "$work"/root/usr/share/man/man1/*.1.gz "$work"/root/usr/share/man/cs/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
done

echo "== install"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | grep . >"$work/contents"
while read -r path; do [ -e "$path" ] && echo "$path"; done <"$work/contents" >"$work/existed-before"
installed=true
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
dpkg -L mapotvar | grep -v '^/\.$' | sort >"$work/listed"
sort "$work/contents" | cmp -s - "$work/listed" || fail "dpkg -L differs from the package's contents"

for program in mapotvar mapotvar-batch; do
    [ "$(command -v $program)" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program on the PATH"
    ! ldd "/usr/bin/$program" | grep 'not found' || fail "$program misses a library the package does not depend on"
done
[ "$(mapotvar-batch --version)" = "mapotvar-batch $version" ] || fail "mapotvar-batch --version does not say $version"

echo "== the installed batch command on the bundled example"
(cd "$work" && mapotvar-batch --world-file -o installed.bmp /usr/share/doc/mapotvar/examples/sheet.mvp)
"$build/bin/mapotvar-batch" -q --world-file -o "$work/built.bmp" "$source_dir/examples/sheet.mvp"
for suffix in bmp bpw bmp.aux.xml; do
    cmp "$work/installed.$suffix" "$work/built.$suffix" || fail "installed and built outputs differ ($suffix)"
done

echo "== the installed window opens a project"
status=0
(cd "$work" && HOME=$work xvfb-run -a timeout 5 mapotvar /usr/share/doc/mapotvar/examples/sheet.mvp) || status=$?
[ $status -eq 124 ] || fail "mapotvar ended with status $status before it was closed"

echo "== manual pages, file type, completion"
[ "$(man -w mapotvar-batch)" = /usr/share/man/man1/mapotvar-batch.1.gz ] || fail "man -w mapotvar-batch: $(man -w mapotvar-batch 2>&1)"
[ "$(man -w mapotvar)" = /usr/share/man/man1/mapotvar.1.gz ] || fail "man -w mapotvar"
[ "$(man -L cs -w mapotvar-batch)" = /usr/share/man/cs/man1/mapotvar-batch.1.gz ] || fail "man -L cs -w mapotvar-batch"
# Every option of the batch command's own help is in both manual pages and in the completion.
help_options=$(mapotvar-batch --help | grep -oE '(^| |,)--?[a-z][a-z-]*' | sed 's/^[ ,]//' | sort -u)
for page in /usr/share/man/man1/mapotvar-batch.1.gz /usr/share/man/cs/man1/mapotvar-batch.1.gz; do
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -P cat -l "$page" 2>/dev/null)
    for option in $help_options; do
        grep -qwF -- "$option" <<<"$text" || fail "$page does not describe $option"
    done
done
for option in $help_options; do
    grep -qwF -- "$option" /usr/share/bash-completion/completions/mapotvar-batch || fail "the completion does not offer $option"
done

type=application/x-mapotvar-project
[ -f /usr/share/mime/${type}.xml ] || fail "the shared MIME database does not know $type"
default=$(HOME=$work XDG_CONFIG_HOME=$work/.config XDG_DATA_HOME=$work/.local/share xdg-mime query default $type)
[ "$default" = mapotvar.desktop ] || fail "xdg-mime query default $type gives '$default'"

complete_words() { # LINE: the completions bash offers at its end
    (cd "$work" && bash -c 'source /usr/share/bash-completion/bash_completion
        _completion_loader mapotvar-batch
        COMP_LINE=$1; COMP_POINT=${#1}; read -ra COMP_WORDS <<<"$1"
        [[ $1 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _mapotvar_batch mapotvar-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$1")
}
cp "$source_dir/examples/sheet.mvp" "$source_dir/examples/sheet.pol" "$work/"
[ "$(complete_words 'mapotvar-batch --compress ')" = "deflate g4 none " ] || fail "completion of --compress"
[ "$(complete_words 'mapotvar-batch --wor')" = "--world-file " ] || fail "completion of --wor"
[ "$(complete_words 'mapotvar-batch -q sh')" = "sheet.mvp " ] || fail "completion of a project name"

echo "== remove"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq mapotvar >/dev/null
installed=false
! dpkg -L mapotvar >/dev/null 2>&1 || fail "dpkg still lists mapotvar after the purge"
left=$(while read -r path; do [ -e "$path" ] && ! grep -qxF "$path" "$work/existed-before" && echo "$path"; done <"$work/listed" || true)
[ -z "$left" ] || fail "left behind after the purge: $left"
[ ! -e /usr/share/mime/${type}.xml ] || fail "the shared MIME database still knows $type after the purge"
[ -z "$(xdg-mime query default $type 2>/dev/null)" ] || fail "xdg-mime still names a program for $type after the purge"
echo "test_package: all checks passed"
