#!/usr/bin/env bash
# Download and unpack, side by side: the project against the pipelines a user could type and against
# the machine's limit, on archive shapes made once (three by `git archive`, the rest by tar and pigz),
# served over loopback HTTPS by `openssl s_server -WWW`. Runs are interleaved round by round, on all
# cores and under `taskset -c 0,1`.
# Usage: bench/unpack_bench.sh [ROUNDS]   (default 3; data kept in build/bench-unpack; needs curl, tar,
# pigz, igzip (package isal), bsdtar, git, openssl, python3, /usr/bin/time; the kernel shapes install
# linux-source-6.1 when it is missing).
# Env: BENCH_SHAPES="source deep200k …" only those shapes (names in shape_list; default all),
#      BENCH_CORES="all 2" the core settings, BENCH_WRITERS="1 2 4" adds those writer counts,
#      BENCH_MAKE_ONLY=1 makes the archives and stops, BENCH_PIPELINES=none leaves the pipelines out,
#      BENCH_BASELINE="FILE …" adds other builds of bench_unpack_driver (say, main's) as "baseline",
#      "baseline 2" and so on.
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

# The shapes: name, tag, what it is. Each is made once into $served/TAG and $data/plain/TAG.tar.
shape_list() {
  cat <<'EOF'
source	v1.0.0	source tree (/usr/include)
small	v2.0.0	100k small files
large	v3.0.0	3 large files
kernel	v4.0.6	Linux 6.1 source tree, pax tar.gz
kernel-gz1	v4.0.1	the same at gzip -1
kernel-gz9	v4.0.9	the same at gzip -9
kernel-8m	v4.0.8	the same as 8 gzip members
deep25k	v5.0.1	25k files of 0-200 B, 8 levels deep
deep200k	v5.0.0	200k files of 0-200 B, 8 levels deep
random2g	v6.0.0	one 2 GiB file of random bytes
line2g	v7.0.0	one 2 GiB file of one repeated line
EOF
}
wanted() { [[ -z ${BENCH_SHAPES:-} || " $BENCH_SHAPES " == *" $1 "* ]]; }
tag_of() { shape_list | awk -F'\t' -v n="$1" '$1 == n {print $2}'; }
made() { [[ -s $served/$1 && -s $data/plain/$1.tar ]]; }

# A fresh folder filled by FILLER, with the Cargo.toml at the top of every source release.
fill_tree() {  # folder filler
  rm -rf "$1"
  mkdir -p "$1"
  "$2" "$1"
  echo '[workspace]' > "$1/Cargo.toml"
}
# A tree committed and packed by `git archive`, as GitHub serves a tag.
make_shape() {  # name tag filler
  local name=$1 tag=$2 filler=$3 repo="$data/repo-$1"
  made "$tag" && return
  echo "making the $name archive" >&2
  fill_tree "$repo" "$filler"
  # No automatic gc: a detached one still writing into the repository makes the rm -rf below fail.
  git -C "$repo" -c gc.auto=0 init -q
  git -C "$repo" -c gc.auto=0 -c core.looseCompression=0 add -A
  git -C "$repo" -c gc.auto=0 -c user.name=bench -c user.email=bench@localhost commit -qm shape
  git -C "$repo" -c gc.auto=0 archive --format=tar.gz --prefix="elvo-decomp-$name/" HEAD > "$served/$tag"
  gzip -dc "$served/$tag" > "$data/plain/$tag.tar"
  rm -rf "$repo"
}
# A tree packed by `tar --format=pax` and `pigz -6` (too large for git to be quick).
make_tar_shape() {  # name tag filler
  local name=$1 tag=$2 filler=$3 tree="$data/tree-$1"
  made "$tag" && return
  echo "making the $name archive" >&2
  rm -rf "$tree"
  fill_tree "$tree/elvo-decomp-$name" "$filler"
  tar --format=pax --sort=name --owner=0 --group=0 -cf "$data/plain/$tag.tar" -C "$tree" "elvo-decomp-$name"
  rm -rf "$tree"
  pigz -6 < "$data/plain/$tag.tar" > "$served/$tag.part"
  mv "$served/$tag.part" "$served/$tag"
}
# Debian's kernel source (a 140 MB package, 1.5 GB unpacked; several minutes the first time), as pax
# tar.gz at gzip -6, -1, -9 and as 8 gzip members; the four share one plain tar.
make_kernel_shapes() {
  local plain="$data/plain/kernel.tar" tree="$data/tree-kernel" tag part
  if [[ ! -s $plain ]]; then
    if [[ ! -s /usr/src/linux-source-6.1.tar.xz ]]; then
      echo "installing linux-source-6.1" >&2
      DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends linux-source-6.1 >&2
    fi
    echo "making the kernel archives" >&2
    rm -rf "$tree"
    mkdir -p "$tree"
    tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$tree"
    mv "$tree/linux-source-6.1" "$tree/elvo-decomp-kernel"
    find "$tree" -type l -delete  # the unpacker refuses links
    echo '[workspace]' > "$tree/elvo-decomp-kernel/Cargo.toml"
    tar --format=pax --sort=name --owner=0 --group=0 -cf "$plain.part" -C "$tree" elvo-decomp-kernel
    mv "$plain.part" "$plain"
    rm -rf "$tree"
  fi
  for tag in v4.0.1 v4.0.6 v4.0.9; do
    [[ -s $served/$tag ]] && continue
    pigz "-${tag##*.}" < "$plain" > "$served/$tag.part"
    mv "$served/$tag.part" "$served/$tag"
  done
  if [[ ! -s $served/v4.0.8 ]]; then
    rm -f "$data/kernel-part."*
    split -n 8 -d -a 1 "$plain" "$data/kernel-part."
    for part in "$data/kernel-part."?; do pigz -6 < "$part"; done > "$served/v4.0.8.part"
    rm -f "$data/kernel-part."*
    mv "$served/v4.0.8.part" "$served/v4.0.8"
  fi
  for tag in v4.0.1 v4.0.6 v4.0.8 v4.0.9; do ln -f "$plain" "$data/plain/$tag.tar"; done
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
fill_deep() {  # FOLDER COUNT: files of 0-200 bytes, each 8 folders deep (200k files: about 130k folders)
  python3 - "$1" "$2" <<'PY'
import os, random, sys
random.seed(5)
branching = (3, 3, 4, 5, 5, 5, 5, 6)
letters = b'abcdefghijklmnopqrstuvwxyz \n'
for i in range(int(sys.argv[2])):
    folder = os.path.join(sys.argv[1], *(f'd{random.randrange(b)}' for b in branching))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f'f{i}.txt'), 'wb') as out:
        out.write(bytes(random.choices(letters, k=random.randint(0, 200))))
PY
}
fill_deep25k() { fill_deep "$1" 25000; }
fill_deep200k() { fill_deep "$1" 200000; }
fill_random2g() { head -c 2G /dev/urandom > "$1/random.bin"; }
fill_line2g() {
  yes 'The same line of text, again and again, to the end of the file.' | head -c 2G > "$1/line.txt" || true
}

wanted source && make_shape source v1.0.0 fill_source
wanted small && make_shape small v2.0.0 fill_small
wanted large && make_shape large v3.0.0 fill_large
if wanted kernel || wanted kernel-gz1 || wanted kernel-gz9 || wanted kernel-8m; then make_kernel_shapes; fi
for name in deep25k deep200k random2g line2g; do
  if wanted $name; then make_tar_shape $name "$(tag_of $name)" fill_$name; fi
done
if [[ -n ${BENCH_MAKE_ONLY:-} ]]; then exit 0; fi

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
out="$data/out"
trap 'kill $server 2>/dev/null || true; rm -rf "$out"' EXIT
base="https://127.0.0.1:$port"
first=$(ls -S "$served" | grep -v '\.part$' | tail -1)
for _ in $(seq 50); do curl -s --cacert "$tls/cert.pem" -o /dev/null "$base/brannholt/elvo-decomp/tar.gz/refs/tags/$first" && break; sleep 0.1; done

results="$data/results.txt"
: > "$results"
curl_cmd() { echo "curl -sS --fail --cacert $tls/cert.pem $base/brannholt/elvo-decomp/tar.gz/refs/tags/$1"; }

# name, a tab, command (run in a fresh empty $out by bash -c, with $PIN in front of each program)
variants() {  # tag round
  local tag=$1 c
  c=$(curl_cmd "$tag")
  local project b i=0 baselines=""
  project=$(printf '%s\t%s' "project" "\$PIN $driver fetch $base $tls/cert.pem $tag $out")
  for b in ${BENCH_BASELINE:-}; do
    i=$((i + 1))
    baselines+=$(printf '%s\t%s\n' "baseline$( ((i == 1)) || echo " $i")" "\$PIN $b fetch $base $tls/cert.pem $tag $out")
    baselines+=$'\n'
  done
  # They take turns at going first, so that none always meets what the shape before left behind.
  if [[ -n $baselines ]] && (($2 % 2 == 0)); then printf '%s%s\n' "$baselines" "$project"; else
    printf '%s\n' "$project"
    [[ -z $baselines ]] || printf '%s' "$baselines"
  fi
  for n in ${BENCH_WRITERS:-}; do printf '%s\t%s\n' "project, $n writers" "\$PIN $driver writers $n $base $tls/cert.pem $tag $out"; done
  if [[ ${BENCH_PIPELINES:-} != none ]]; then
    printf '%s\t%s\n' "curl | tar -xzf -" "\$PIN $c | \$PIN tar -xzf - -C $out"
    printf '%s\t%s\n' "curl | tar -I pigz -xf -" "\$PIN $c | \$PIN tar -I pigz -xf - -C $out"
    printf '%s\t%s\n' "curl | bsdtar -xf -" "\$PIN $c | \$PIN bsdtar -xf - -C $out"
  fi
  printf '%s\t%s\n' "limit: inflate alone (igzip)" "\$PIN igzip -dc $served/$tag > /dev/null"
  printf '%s\t%s\n' "limit: inflate alone (project)" "\$PIN $driver inflate $served/$tag"
  printf '%s\t%s\n' "limit: writing alone (tar)" "\$PIN tar -xf $data/plain/$tag.tar -C $out"
  printf '%s\t%s\n' "limit: writing alone (project)" "\$PIN $driver untar $data/plain/$tag.tar $out"
  printf '%s\t%s\n' "limit: download alone" "\$PIN $c -o /dev/null"
}

run_one() {  # cores tag name command (the command sees $PIN, empty or the taskset prefix)
  rm -rf "$out"
  mkdir -p "$out"
  sync
  local pin="" status=ok
  [[ $1 == 2 ]] && pin="taskset -c 0,1"
  export PIN
  if ! PIN="$pin" /usr/bin/time -f "%e %U %S %M" -o "$data/time.txt" bash -o pipefail -c "$4" 2>"$data/err.txt"; then
    echo "FAILED: $3 ($2): $(head -c 300 "$data/err.txt")" >&2
    status=failed
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$(tail -1 "$data/time.txt")" "$status" >> "$results"
}

tags=()
while IFS=$'\t' read -r name tag _; do
  if wanted "$name" && made "$tag"; then tags+=("$tag"); fi
done < <(shape_list)
echo "load before: $(uptime)" | tee "$data/load.txt" >&2
for cores in ${BENCH_CORES:-all 2}; do
  for ((r = 1; r <= rounds; r++)); do
    echo "cores $cores, round $r of $rounds ($(date -u +%H:%M:%S), load $(cut -d' ' -f1 /proc/loadavg))" >&2
    for tag in "${tags[@]}"; do
      while IFS=$'\t' read -r name command; do
        run_one "$cores" "$tag" "$name" "$command"
      done < <(variants "$tag" "$r")
    done
  done
done
rm -rf "$out"
echo "load after: $(uptime)" | tee -a "$data/load.txt" >&2

# Medians per variant; the project's ratio against each pipeline and against the machine's limit: the
# slowest of the download alone, the fastest inflate alone and the fastest writer alone.
python3 - "$results" "$(nproc)" "$(shape_list)" <<'PY'
import statistics, sys
rows = [l.rstrip('\n').split('\t') for l in open(sys.argv[1]) if l.strip()]
shapes = {tag: text for name, tag, text in (l.split('\t') for l in sys.argv[3].splitlines())}
GOAL_MB = 32
runs, failed = {}, set()
for cores, tag, name, t, status in rows:
    wall, user, sys_, rss = t.split()
    runs.setdefault((cores, tag, name), []).append((float(wall), float(user) + float(sys_), int(rss)))
    if status != 'ok': failed.add((cores, tag, name))
summary = {}
for cores in ['all', '2']:
    if not any(c == cores for c, _, _ in runs): continue
    print(f"\n=== {'all ' + sys.argv[2] if cores == 'all' else '2 (taskset -c 0,1)'} cores; medians of {len(next(iter(runs.values())))} interleaved rounds ===")
    for tag, shape in shapes.items():
        med = {n: (statistics.median(w for w, _, _ in v), statistics.median(c for _, c, _ in v), max(m for _, _, m in v))
               for (c, t, n), v in runs.items() if c == cores and t == tag}
        if not med: continue
        def fastest(prefix):
            return min((v[0], n) for n, v in med.items() if n.startswith(prefix))
        parts = [(med['limit: download alone'][0], 'download alone'), fastest('limit: inflate alone'), fastest('limit: writing alone')]
        parts = [(t, n.removeprefix('limit: ')) for t, n in parts]
        limit = max(parts)
        pipelines = [(n, v[0]) for n, v in med.items() if n.startswith('curl |')]
        print(f"{shape}:")
        for n, (w, c, m) in med.items():
            extra = ' FAILED' if (cores, tag, n) in failed else ''
            if n.startswith('project') or n.startswith('baseline'):
                peers = ', '.join(f"{p.removeprefix('curl | ')} {w / pw:.2f}" for p, pw in pipelines)
                extra += f"  vs limit {w / limit[0]:.2f}; vs {peers or 'no pipelines'}; peak goal {GOAL_MB} MB"
                if n == 'project': summary[(tag, cores)] = (w / limit[0], m / 1024, limit[1])
                if n.startswith('baseline'): summary[(tag, cores, n)] = (w / limit[0], m / 1024, limit[1])
            print(f"  {n:32s} wall {w:6.2f} s  cpu {c:6.2f} s  peak {m / 1024:6.1f} MB{extra}")
        print(f"  limit {limit[0]:.2f} s ({limit[1]}); download {parts[0][0]:.2f} s, inflate {parts[1][0]:.2f} s ({parts[1][1]}), "
              f"writing {parts[2][0]:.2f} s ({parts[2][1]})")
print("\n=== the project against its limit (goal: 1.10 on all cores, 1.25 on 2) and its peak (goal 32 MB) ===")
print(f"{'shape':42s} {'all cores':>9s} {'2 cores':>9s} {'peak MB':>9s}  limit set by")
for tag, shape in shapes.items():
    a, b = summary.get((tag, 'all')), summary.get((tag, '2'))
    if not (a or b): continue
    cell = lambda s: f"{s[0]:9.2f}" if s else f"{'-':>9s}"
    peak = max(s[1] for s in (a, b) if s)
    by = ' / '.join(s[2] for s in (a, b) if s)
    print(f"{shape:42s} {cell(a)} {cell(b)} {peak:9.1f}  {by}")
    for n in sorted({k[2] for k in summary if len(k) == 3}):
        a, b = summary.get((tag, 'all', n)), summary.get((tag, '2', n))
        if a or b:
            print(f"{'  the ' + n:42s} {cell(a)} {cell(b)} {max(s[1] for s in (a, b) if s):9.1f}")
PY
