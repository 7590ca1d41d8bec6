# Helpers shared by the benchmark scripts (sourced, not run).

now() { date +%s%N; }
# The median of the numbers on standard input, one per line or separated by blanks.
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# a / b with DIGITS decimals (2 unless given).
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN {printf "%.*f", d, a / b}'; }

# Times one `quorvane sync` of a share made anew of TREE with the exchange folder EXCHANGE (its name
# ends in ".exchange", as share add makes it) and the
# data folder DATA (both removed first): prints nanoseconds. The share is removed again afterwards,
# so the same tree can be shared anew in the next round.
# usage: time_first_sync QUORVANE TREE EXCHANGE DATA PASSWORD CHECK_COMMAND...
#   CHECK_COMMAND runs after the sync and before the removal; a failure ends the benchmark.
time_first_sync() {
    local quorvane=$1 tree=$2 exchange=$3 data=$4 password=$5
    shift 5
    rm -rf "$data" "$exchange"
    XDG_DATA_HOME=$data "$quorvane" share add "$tree" "$exchange" --password-stdin <<<"$password" >/dev/null
    sync
    local start end
    start=$(now)
    XDG_DATA_HOME=$data "$quorvane" sync --timeout 3600 >/dev/null
    end=$(now)
    "$@" || exit 1
    XDG_DATA_HOME=$data "$quorvane" share remove 0 >/dev/null
    echo $((end - start))
}
