# ratios.awk - sums up the rows of a measure.sh report (--report FILE):
# per sampler, background process count and interval, the mean CPU per
# tick, the largest peak RSS and the mean share of lost ticks, each beside
# its ratio to the sampler "limit" of the same process count and interval.
#
# usage: awk -f bench/ratios.awk REPORT
BEGIN {
  FS = "|"
  print "| sampler | bg procs | interval ms | CPU us/tick | x limit | peak RSS KiB | x limit | lost % |"
  print "|---|---|---|---|---|---|---|---|"
}
{ for (i = 2; i <= 14; i++) gsub(/^ +| +$/, "", $i) }
# columns: 2 sampler, 3 bg procs, 5 interval, 7 CPU us/tick, 9 peak RSS, 10 lost %
$7 ~ /^[0-9]+$/ {
  key = $2 SUBSEP $3 SUBSEP $5
  cpu[key] += $7; lost[key] += $10; n[key]++
  if ($9 > rss[key]) rss[key] = $9
  if (!(key in seen)) { seen[key] = 1; order[++count] = key }
}
END {
  for (k = 1; k <= count; k++) {
    key = order[k]; split(key, p, SUBSEP)
    base = "limit" SUBSEP p[2] SUBSEP p[3]
    c = cpu[key] / n[key]; bc = (base in n) ? cpu[base] / n[base] : 0
    printf "| %s | %s | %s | %.0f | %s | %d | %s | %.1f |\n", p[1], p[2], p[3], c,
      (bc > 0 ? sprintf("%.2f", c / bc) : "-"), rss[key],
      (rss[base] > 0 ? sprintf("%.2f", rss[key] / rss[base]) : "-"), lost[key] / n[key]
  }
}
