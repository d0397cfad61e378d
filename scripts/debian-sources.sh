# Sourced by the Windows build scripts: a private apt configuration that
# knows the Debian archives' source packages (deb-src entries made out of the
# machine's own Debian entries, the system's sources left as they are), and
# fetch PACKAGE, which unpacks a source package into "$cache_root/sources"
# and sets version[PACKAGE] and source_dir[PACKAGE]. Needs $cache_root.

# A private apt configuration that knows the Debian archives' sources.
apt_dir="$cache_root/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
scripts/apt-source-entries.py >"$apt_dir/sources.list.d/debian-sources.sources"
apt_options=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o APT::Sandbox::User=root -qq)
if ! apt-get "${apt_options[@]}" update; then
  if ! ls "$apt_dir/lists/"*Sources* >/dev/null 2>&1; then
    echo "debian-sources: the archives' source lists cannot be fetched" >&2
    exit 1
  fi
  echo "debian-sources: using the source lists fetched before" >&2
fi

# The versions of a source package the archives offer, newest first.
source_versions() {
  apt-cache "${apt_options[@]}" showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' |
    while read -r candidate; do echo "$candidate"; done | sort -u |
    python3 -c 'import sys, subprocess, functools
def order(a, b):
    return -1 if subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0 else 1
print("\n".join(sorted(sys.stdin.read().split(), key=functools.cmp_to_key(order))))'
}

# Unpacks a source package into the cache, the newest version that can be
# fetched (an archive's index may name a version its pool no longer has:
# seen with security updates). An older version than the newest is said
# loudly and noted in older_sources, so that a package for users is not
# built from it unknowingly.
# apt checks the files' hashes against the archive's signed index;
# dpkg-source checks the .dsc and applies Debian's patches.
declare -A version source_dir
older_sources=()
fetch() {
  local package="$1" candidate folder scratch newest=""
  for candidate in $(source_versions "$package"); do
    [ -n "$newest" ] || newest="$candidate"
    folder="$cache_root/sources/$package-${candidate//:/+}"
    if [ ! -d "$folder" ]; then
      scratch="$cache_root/sources/fetching-$package"
      rm -rf "$scratch"
      mkdir -p "$scratch"
      if ! (cd "$scratch" && apt-get "${apt_options[@]}" source "$package=$candidate" >/dev/null 2>"$scratch.log"); then
        echo "debian-sources: $package $candidate cannot be fetched ($(grep -m 1 -o '[0-9]\{3\} [A-Za-z ]*' "$scratch.log" || echo 'see the log')), trying an older version" >&2
        rm -rf "$scratch"
        continue
      fi
      mv "$(find "$scratch" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$folder"
      rm -rf "$scratch" "$scratch.log"
    fi
    version[$package]="$candidate"
    source_dir[$package]="$folder"
    if [ "$candidate" != "$newest" ]; then
      echo "debian-sources: WARNING: $package $candidate is used, not the newest $newest (its updates are missing)" >&2
      older_sources+=("$package $candidate (newest $newest)")
    fi
    return 0
  done
  echo "debian-sources: no version of $package can be fetched" >&2
  return 1
}
