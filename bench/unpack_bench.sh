#!/usr/bin/env bash
# Download and unpack, side by side: the project against the pipelines a user could type and against
# the machine's limits, on three archive shapes made by `git archive`, served over loopback HTTPS by
# `openssl s_server -WWW`. Runs are interleaved round by round, on all cores and under `taskset -c 0,1`.
# Usage: bench/unpack_bench.sh [ROUNDS]   (default 3; data kept in build/bench-unpack; needs curl, tar,
# pigz, bsdtar, git, openssl, python3, /usr/bin/time). Env: BENCH_WRITERS="1 2 4" adds those writer counts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
data="$root/build/bench-unpack"
mkdir -p "$data"
cd "$root"
cmake --build --preset linux -j4 --target bench_unpack_driver >/dev/null
driver="$root/build/linux/bench/bench_unpack_driver"
served="$data/served/brannholt/elvo-decomp/tar.gz/refs/tags"
mkdir -p "$served" "$data/plain"

# The shapes, made once: tag -> archive.
make_shape() {  # name tag filler
  local name=$1 tag=$2 filler=$3 repo="$data/repo-$1"
  [[ -s $served/$tag && -s $data/plain/$tag.tar ]] && return
  echo "making the $name archive" >&2
  rm -rf "$repo"
  mkdir -p "$repo"
  "$filler" "$repo"
  echo '[workspace]' > "$repo/Cargo.toml"
  git -C "$repo" init -q
  git -C "$repo" -c core.looseCompression=0 add -A
  git -C "$repo" -c user.name=bench -c user.email=bench@localhost commit -qm shape
  git -C "$repo" archive --format=tar.gz --prefix="elvo-decomp-$name/" HEAD > "$served/$tag"
  gzip -dc "$served/$tag" > "$data/plain/$tag.tar"
  rm -rf "$repo"
}
fill_source() {  # a copy of the system's C headers (plain files and folders only)
  cp -a /usr/include "$1/include"
  find "$1" -type l -delete
}
fill_small() {  # about 100k files of 0-4 KB in 200 folders
  python3 - "$1" <<'PY'
import os, random, sys
random.seed(7)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz_') for _ in range(random.randint(2, 12))) for _ in range(5000)]
for d in range(200):
    folder = os.path.join(sys.argv[1], 'src', f'module{d:03}')
    os.makedirs(folder)
    for f in range(500):
        size = random.randint(0, 4096)
        text = []
        n = 0
        while n < size:
            w = random.choice(words)
            text.append(w)
            n += len(w) + 1
        with open(os.path.join(folder, f'file{f:03}.rs'), 'w') as out:
            out.write(' '.join(text)[:size])
PY
}
fill_large() {  # 3 files of 100 MB, about 2.7:1 compressible
  python3 - "$1" <<'PY'
import os, random, sys
random.seed(11)
os.makedirs(os.path.join(sys.argv[1], 'assets'))
block = bytes(random.getrandbits(8) for _ in range(1 << 16))
for i in range(3):
    with open(os.path.join(sys.argv[1], 'assets', f'data{i}.bin'), 'wb') as out:
        for k in range(1600):
            chunk = bytearray(block)
            r = random.Random(i * 100000 + k)
            for j in range(0, len(chunk), 64):
                if r.random() < 0.45:
                    chunk[j:j + 64] = bytes(r.getrandbits(8) for _ in range(64)) if r.random() < 0.3 else b'\0' * 64
            out.write(chunk)
PY
}
make_shape source v1.0.0 fill_source
make_shape small v2.0.0 fill_small
make_shape large v3.0.0 fill_large

# Loopback HTTPS with a certificate made here.
tls="$data/tls"
mkdir -p "$tls"
if [[ ! -s $tls/cert.pem ]]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -addext "basicConstraints=critical,CA:TRUE" \
    -keyout "$tls/key.pem" -out "$tls/cert.pem" >/dev/null 2>&1
fi
port=$((20000 + RANDOM % 20000))
(cd "$data/served" && exec openssl s_server -quiet -WWW -accept "127.0.0.1:$port" -cert "$tls/cert.pem" \
  -key "$tls/key.pem" </dev/null >/dev/null 2>&1) &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
base="https://127.0.0.1:$port"
for _ in $(seq 50); do curl -s --cacert "$tls/cert.pem" -o /dev/null "$base/brannholt/elvo-decomp/tar.gz/refs/tags/v1.0.0" && break; sleep 0.1; done

out="$data/out"
results="$data/results.txt"
: > "$results"
curl_cmd() { echo "curl -sS --fail --cacert $tls/cert.pem $base/brannholt/elvo-decomp/tar.gz/refs/tags/$1"; }

# name, a tab, command (run in a fresh empty $out by bash -c, with $PIN in front of each program)
variants() {  # tag
  local tag=$1 c
  c=$(curl_cmd "$tag")
  printf '%s\t%s\n' "project" "\$PIN $driver fetch $base $tls/cert.pem $tag $out"
  for n in ${BENCH_WRITERS:-}; do printf '%s\t%s\n' "project, $n writers" "\$PIN $driver writers $n $base $tls/cert.pem $tag $out"; done
  printf '%s\t%s\n' "curl | tar -xzf -" "\$PIN $c | \$PIN tar -xzf - -C $out"
  printf '%s\t%s\n' "curl | tar -I pigz -xf -" "\$PIN $c | \$PIN tar -I pigz -xf - -C $out"
  printf '%s\t%s\n' "curl | bsdtar -xf -" "\$PIN $c | \$PIN bsdtar -xf - -C $out"
  printf '%s\t%s\n' "limit: inflate alone" "\$PIN $driver inflate $served/$tag"
  printf '%s\t%s\n' "limit: writing alone (tar)" "\$PIN tar -xf $data/plain/$tag.tar -C $out"
  printf '%s\t%s\n' "limit: writing alone (project)" "\$PIN $driver untar $data/plain/$tag.tar $out"
  printf '%s\t%s\n' "limit: download alone" "\$PIN $c -o /dev/null"
}

run_one() {  # cores tag name command (the command sees $PIN, empty or the taskset prefix)
  rm -rf "$out"
  mkdir -p "$out"
  sync
  local pin=""
  [[ $1 == 2 ]] && pin="taskset -c 0,1"
  export PIN
  if ! PIN="$pin" /usr/bin/time -f "%e %U %S %M" -o "$data/time.txt" bash -c "$4" 2>"$data/err.txt"; then
    echo "FAILED: $3 ($2): $(head -c 300 "$data/err.txt")" >&2
  fi
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$(tail -1 "$data/time.txt")" >> "$results"
}

for cores in all 2; do
  for ((r = 1; r <= rounds; r++)); do
    echo "cores $cores, round $r of $rounds" >&2
    for tag in v1.0.0 v2.0.0 v3.0.0; do
      while IFS=$'\t' read -r name command; do
        run_one "$cores" "$tag" "$name" "$command"
      done < <(variants "$tag")
    done
  done
done

# Medians per variant, ratios against the best pipeline and the limit (the slowest of the three).
python3 - "$results" "$(nproc)" <<'PY'
import statistics, sys
rows = [l.rstrip('\n').split('\t') for l in open(sys.argv[1]) if l.strip()]
shapes = {'v1.0.0': 'source tree (/usr/include)', 'v2.0.0': '100k small files', 'v3.0.0': '3 large files'}
runs = {}
for cores, tag, name, t in rows:
    wall, user, sys_, rss = t.split()
    runs.setdefault((cores, tag, name), []).append((float(wall), float(user) + float(sys_), int(rss)))
for cores in ['all', '2']:
    print(f"\n=== {'all ' + sys.argv[2] if cores == 'all' else '2 (taskset -c 0,1)'} cores; medians of {len(next(iter(runs.values())))} interleaved rounds ===")
    for tag, shape in shapes.items():
        med = {n: (statistics.median(w for w, _, _ in v), statistics.median(c for _, c, _ in v), max(m for _, _, m in v))
               for (c, t, n), v in runs.items() if c == cores and t == tag}
        if not med: continue
        best = min((v[0], n) for n, v in med.items() if n.startswith('curl |'))
        # Two limits: writing by GNU tar, and the stricter one with the fastest writer measured (ours).
        floor = max(med['limit: inflate alone'][0], med['limit: download alone'][0])
        tar_limit = max(floor, med['limit: writing alone (tar)'][0])
        limit = max(floor, min(v[0] for n, v in med.items() if n.startswith('limit: writing')))
        print(f"{shape}:")
        for n, (w, c, m) in med.items():
            extra = ''
            if n.startswith('project'):
                extra = f"  ratio vs best pipeline {w / best[0]:.2f}, vs limit {w / limit:.2f} (tar's {w / tar_limit:.2f})"
            print(f"  {n:32s} wall {w:6.2f} s  cpu {c:6.2f} s  peak {m / 1024:6.1f} MB{extra}")
        print(f"  best pipeline: {best[1]} {best[0]:.2f} s; limit {limit:.2f} s (with tar's writing {tar_limit:.2f} s)")
PY
