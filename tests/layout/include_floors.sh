#!/usr/bin/env bash
# Fails when a source under src/ includes a header from a higher floor. Floors, lowest first:
# utils, framework, platform, context and assets, commands, the program's own files in src/.
set -u
src="${1:?usage: include_floors.sh <src folder>}"
floor() {
    case "$1" in
        utils/*) n=0 ;;
        framework/*) n=1 ;;
        platform/*) n=2 ;;
        context/* | assets/*) n=3 ;;
        commands/*) n=4 ;;
        *) n=5 ;;
    esac
}
bad=0
while IFS=: read -r file line inc; do
    rel="${file#"$src"/}"
    dir="${rel%/*}"
    # A name without a folder is a neighbour when one is there, else one of the program's own.
    [[ "$inc" != */* && "$dir" != "$rel" && -e "$src/$dir/$inc" ]] && inc="$dir/$inc"
    floor "$rel"; own=$n
    floor "$inc"
    if ((n > own)); then
        echo "$rel:$line: includes \"$inc\" from a higher floor"
        bad=1
    fi
done < <(grep -rn --include='*.h' --include='*.cpp' --include='*.c' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" |
    sed -E 's/^([^:]+):([0-9]+):[^"]*"([^"]+)".*/\1:\2:\3/')
exit $bad
