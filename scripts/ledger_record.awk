# ledger_record.awk: a line's earlier record, as `nvledger import` reads it, for the benchmarks: N boards,
# one a second from 2026-01-01 (or from the epoch second START), 32 stations in turn, addresses counting
# up from 00:d5:2a:00:00:00; with holes=K, every K-th address is left out (one the line never used, or
# gave back), so that a pool over these addresses has free ones among the held.
#
#   awk -v n=N [-v holes=K] [-v start=START] -f scripts/ledger_record.awk
BEGIN {
  for (i = 0; written < n; i++) {
    if (holes > 0 && i % holes == holes - 1) continue
    a = 915532677120 + i; t = (start > 0 ? start : 1767225600) + written
    printf "%02x:%02x:%02x:%02x:%02x:%02x,line-%d,0000:03:00.0,5176,%s\n",
      int(a / 2^40) % 256, int(a / 2^32) % 256, int(a / 2^24) % 256, int(a / 2^16) % 256, int(a / 2^8) % 256, a % 256,
      written % 32, strftime("%Y-%m-%dT%H:%M:%SZ", t, 1)
    written++
  }
}
