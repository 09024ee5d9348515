#pragma once

#include <string_view>

namespace anvilo::test {

// A stand-in for the GitHub command-line tool that knows only the calls the
// service makes. A repository exists for the fake's account when its hook
// file does ("hooks/<owner>_<name>", one configured address a line); for any
// other the listing answers 404 as GitHub does without admin rights. Without
// "--paginate" the listing stops after the first page of 30 hooks. A call of
// another shape fails with exit 64 and names itself. Added as
// FakeTools::add("gh", kFakeGhScript) with a folder "hooks" beside it; a file
// "gh.logged-in" there logs it in, "gh.create-fails" makes creation fail with
// its text.
inline constexpr std::string_view kFakeGhScript = R"SH(dir=$(dirname "$0")
refuse() { echo "fake gh: unexpected call: $*" >&2; exit 64; }
url=
if [ "$1 $2" = "auth status" ] && [ $# -eq 2 ]; then
  [ -f "$dir/gh.logged-in" ] && { echo "Logged in to github.com"; exit 0; }
  echo "You are not logged into any GitHub hosts." >&2; exit 1
fi
[ "$1" = api ] || refuse "$@"
if [ "$2" = -X ]; then
  [ $# -eq 18 ] && [ "$3" = POST ] || refuse "$@"
  path=$4
  expected="-f name=web -F active=true -f events[]=push -f events[]=pull_request -f events[]=create -f"
  shift 4
  got="$1 $2 $3 $4 $5 $6 $7 $8 $9 ${10} ${11}"
  [ "$got" = "$expected" ] || refuse "$got"
  url=${12#"config[url]="}
  [ "${12}" != "$url" ] && [ "${13} ${14}" = "-f config[content_type]=json" ] || refuse "$@"
else
  path=$2
  paginate=
  [ "$3" = --paginate ] && { paginate=1; shift; }
  [ $# -eq 4 ] && [ "$3 $4" = "--jq .[].config.url" ] || refuse "$@"
fi
case "$path" in repos/*/*/hooks) ;; *) refuse "path $path" ;; esac
repo=${path#repos/}; repo=${repo%/hooks}
hooks="$dir/hooks/$(printf '%s' "$repo" | tr / _)"
[ -f "$hooks" ] || { echo 'gh: Not Found (HTTP 404)' >&2; exit 1; }
if [ -n "$url" ]; then
  if [ -f "$dir/gh.create-fails" ]; then
    cat "$dir/gh.create-fails" >&2; exit 3
  fi
  printf '%s\n' "$url" >> "$hooks"
  echo '{"id": 1, "name": "web"}'
elif [ -n "$paginate" ]; then
  cat "$hooks"
else
  head -n 30 "$hooks"
fi
)SH";

}  // namespace anvilo::test
