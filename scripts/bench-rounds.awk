# The figures of several rounds of one bench phase, as one: reads the
# key=value lines of each round's file and prints, for every key, the median
# over the rounds (of each number, where a value holds several, "a / b"),
# then key.min, key.max and key.rounds. A round that has both X_p50_us and
# X_p99_us also gets X_tail_us, their difference: the tail is a round's own,
# so its median does not mix one round's p99 with another's p50.
# Run: awk -f bench-rounds.awk FILES...
function median(list, n,    i, j, t, a) {
  n = split(list, a, " ")
  for (i = 2; i <= n; i++) {  # insertion sort: a handful of rounds
    t = a[i] + 0
    for (j = i - 1; j >= 1 && a[j] + 0 > t; j--) a[j + 1] = a[j]
    a[j + 1] = t
  }
  lo = a[1]; hi = a[n]
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function fmt(v) {
  if (v == int(v)) return sprintf("%d", v)
  return (v >= 1000 || v <= -1000) ? sprintf("%.0f", v) : sprintf("%.4g", v)
}
function add(key, value,    n, i, parts) {
  if (!(key in count)) order[++keys] = key
  count[key]++
  n = split(value, parts, " / ")
  width[key] = n
  for (i = 1; i <= n; i++) {
    if (parts[i] !~ /^-?[0-9.]+(e[-+]?[0-9]+)?$/) text[key] = value
    values[key, i] = values[key, i] " " parts[i]
  }
}
FNR == 1 { delete p50 }
{
  eq = index($0, "=")
  if (eq == 0) next
  key = substr($0, 1, eq - 1); value = substr($0, eq + 1)
  add(key, value)
  if (key ~ /_p50_us$/) p50[substr(key, 1, length(key) - 7)] = value
  if (key ~ /_p99_us$/ && (stem = substr(key, 1, length(key) - 7)) in p50)
    add(stem "_tail_us", sprintf("%.3f", value - p50[stem]))
}
END {
  for (k = 1; k <= keys; k++) {
    key = order[k]
    if (key in text) { print key "=" text[key]; continue }
    m = ""; mins = ""; maxs = ""
    for (i = 1; i <= width[key]; i++) {
      sep = i > 1 ? " / " : ""
      m = m sep fmt(median(values[key, i])); mins = mins sep fmt(lo); maxs = maxs sep fmt(hi)
    }
    print key "=" m
    print key ".min=" mins
    print key ".max=" maxs
    print key ".rounds=" count[key]
  }
}
