#!/usr/bin/env bash
# The encryption engine against its references, on one file of 1 GiB, in one run:
#   quorvane encrypt-file / decrypt-file   (the engine as shipped: output flushed to disk)
#   openssl enc -aes-256-cbc -nopad         (same key rule, zero IV) both ways
#   openssl speed -elapsed -evp aes-256-cbc (the cipher's own rate, and -decrypt)
#   cp, and cp followed by sync of the copy (the same durability as the engine)
# Runs alternate in rounds; medians are quoted. The set runs in a folder under /tmp and,
# where /dev/shm is a memory file system, once more there: flushing costs nothing there, so
# those figures show the engine's own speed rather than the disk's.
# Usage: bash bench/crypto_bench.sh [BUILD_FOLDER]   (QRV_BENCH_SIZE, QRV_BENCH_ROUNDS override)
set -euo pipefail

build=${1:-build}
quorvane=$(cd "$build" && pwd)/src/app/quorvane
size=${QRV_BENCH_SIZE:-$((1024 * 1024 * 1024 - 5))}  # not a multiple of 32: the end is padded
rounds=${QRV_BENCH_ROUNDS:-3}
password=bench-password
key=$(printf '%s' "$password" | od -An -tx1 | tr -d ' \n')
key=$(printf '%-64s' "$key" | tr ' ' 0)
iv=$(printf '%032d' 0)
marker_byte='\121'  # the format's marker byte, 0x51

[ -x "$quorvane" ] || { echo "no quorvane binary at $quorvane (build it first)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl is needed" >&2; exit 1; }
if [ -x /usr/bin/time ]; then timer=/usr/bin/time; else timer=""; fi

folders=()
cleanup() { for f in "${folders[@]}"; do rm -rf "$f"; done; }
trap cleanup EXIT

source "$(dirname "$0")/lib.sh"
rate() { awk -v b="$size" -v ns="$1" 'BEGIN {printf "%.0f", b / (ns / 1e9) / 1e6}'; }  # MB/s

# Runs "$@" with the output removed and the disk quiet beforehand; prints elapsed ns and,
# for quorvane, the peak resident memory in KiB.
timed() {
    local out=$1 input=$2
    shift 2
    rm -f "$out"
    sync
    local start end mem=0
    start=$(now)
    if [ -n "$timer" ]; then
        $timer -f %M -o "$work/mem" "$@" <<<"$input" >/dev/null
        mem=$(tail -n 1 "$work/mem")
    else
        "$@" <<<"$input" >/dev/null
    fi
    end=$(now)
    echo "$((end - start)) $mem"
}

# MB/s of openssl speed on 1 MiB blocks, by the clock on the wall like every other figure here
# (without -elapsed it divides by its own CPU time, which a busy machine does not show).
cipher_rate() {
    openssl speed "$@" -elapsed -evp aes-256-cbc -bytes 1048576 -seconds 2 2>/dev/null |
        awk '/^AES-256-CBC|^aes-256-cbc/ {v=$NF} END {sub(/k$/, "", v); printf "%.0f", v / 1000}'
}

run_set() {
    local base=$1 label=$2
    work=$(mktemp -d "$base/qrv-crypto-bench-XXXXXX")
    folders+=("$work")
    local plain=$work/plain enc=$work/plain.encrypted out=$work/out

    # The plain file (random-looking bytes), the stream openssl encrypts (marker + content
    # zero-padded to 32) and the stream it decrypts (the engine's file without its header).
    { openssl enc -aes-256-ctr -K "$key" -iv "$iv" -in /dev/zero 2>/dev/null || true; } | head -c "$size" >"$plain"
    { printf "$(printf "$marker_byte%.0s" $(seq 32))"; cat "$plain"; head -c $(((32 - size % 32) % 32)) /dev/zero; } \
        >"$work/stream"
    "$quorvane" encrypt-file --password-stdin "$plain" "$enc" <<<"$password"
    tail -c +25 "$enc" >"$work/encstream"
    # The engine writes exactly what the tool writes for the same stream.
    openssl enc -aes-256-cbc -nopad -K "$key" -iv "$iv" -in "$work/stream" | cmp -s - "$work/encstream" ||
        { echo "the engine's output differs from openssl enc" >&2; exit 1; }

    local names=(q_enc o_enc q_dec o_dec cp cps)
    local enc_rates="" dec_rates=""
    declare -A times mems
    for n in "${names[@]}"; do times[$n]=""; mems[$n]=0; done
    for ((r = 1; r <= rounds; r++)); do
        local res
        enc_rates+="$(cipher_rate) "
        dec_rates+="$(cipher_rate -decrypt) "
        res=$(timed "$out" "$password" "$quorvane" encrypt-file --password-stdin "$plain" "$out")
        times[q_enc]+="${res% *} "; mems[q_enc]=$(( ${res#* } > ${mems[q_enc]} ? ${res#* } : ${mems[q_enc]} ))
        res=$(timed "$out" "" openssl enc -aes-256-cbc -nopad -K "$key" -iv "$iv" -in "$work/stream" -out "$out")
        times[o_enc]+="${res% *} "
        res=$(timed "$out" "$password" "$quorvane" decrypt-file --password-stdin "$enc" "$out")
        times[q_dec]+="${res% *} "; mems[q_dec]=$(( ${res#* } > ${mems[q_dec]} ? ${res#* } : ${mems[q_dec]} ))
        cmp -s "$out" "$plain" || { echo "decrypted file differs" >&2; exit 1; }
        res=$(timed "$out" "" openssl enc -d -aes-256-cbc -nopad -K "$key" -iv "$iv" -in "$work/encstream" -out "$out")
        times[o_dec]+="${res% *} "
        res=$(timed "$out" "" cp "$plain" "$out")
        times[cp]+="${res% *} "
        res=$(timed "$out" "" sh -c 'cp "$1" "$2" && sync "$2"' sh "$plain" "$out")
        times[cps]+="${res% *} "
    done
    declare -A mbs
    local enc_cipher dec_cipher
    enc_cipher=$(median <<<"$enc_rates")
    dec_cipher=$(median <<<"$dec_rates")
    for n in "${names[@]}"; do
        mbs[$n]=$(rate "$(median <<<"${times[$n]}")")
    done

    echo "-- $label: $work ($(stat -f -c %T "$work")), $size bytes, $rounds rounds, medians in MB/s"
    printf "  %-34s %8s\n" "quorvane encrypt-file" "${mbs[q_enc]}" "openssl enc" "${mbs[o_enc]}" \
        "cipher (openssl speed)" "$enc_cipher" "quorvane decrypt-file" "${mbs[q_dec]}" "openssl enc -d" "${mbs[o_dec]}" \
        "cipher (openssl speed -decrypt)" "$dec_cipher" "cp" "${mbs[cp]}" "cp + sync" "${mbs[cps]}"
    echo "  ratios (goal):"
    printf "    %-40s %6s  (> 1)\n" "encrypt / openssl enc" "$(ratio "${mbs[q_enc]}" "${mbs[o_enc]}")"
    printf "    %-40s %6s  (>= 0.70)\n" "encrypt / cipher" "$(ratio "${mbs[q_enc]}" "$enc_cipher")"
    printf "    %-40s %6s  (> 1)\n" "decrypt / openssl enc -d" "$(ratio "${mbs[q_dec]}" "${mbs[o_dec]}")"
    printf "    %-40s %6s  (>= 0.70)\n" "decrypt / cp" "$(ratio "${mbs[q_dec]}" "${mbs[cp]}")"
    printf "    %-40s %6s\n" "decrypt / (cp + sync)" "$(ratio "${mbs[q_dec]}" "${mbs[cps]}")"
    printf "    %-40s %6s\n" "encrypt / (cp + sync)" "$(ratio "${mbs[q_enc]}" "${mbs[cps]}")"
    if [ -n "$timer" ]; then
        printf "  peak memory: encrypt %d KiB, decrypt %d KiB  (goal < 32768)\n" "${mems[q_enc]}" "${mems[q_dec]}"
    fi
    rm -rf "$work"
}

run_set /tmp "disk (/tmp)"
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
    run_set /dev/shm "memory (/dev/shm)"
fi
