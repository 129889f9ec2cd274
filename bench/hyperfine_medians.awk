# hyperfine's --export-json in, "name<TAB>median seconds" out, per command,
# in the order the commands first appear:
#
#   awk -f bench/hyperfine_medians.awk run.json
#   awk -f bench/hyperfine_medians.awk round.1.json round.2.json ...
#
# Given several files, each command's runs are pooled across them: a script
# that measures in short rounds, every command in each, lets a change in
# the machine's pace fall on all of them alike instead of on whichever
# command ran during it. The median is hyperfine's: the middle run, or the
# mean of the two middle ones.
BEGIN { FS = "\"" }
/"command":/ {
  name = $4
  if (!(name in count)) { order[++names] = name; count[name] = 0 }
}
/"times": \[/ { in_times = 1; next }
in_times && /\]/ { in_times = 0; next }
in_times {
  v = $0
  gsub(/[, ]/, "", v)
  times[name, ++count[name]] = v + 0
}
END {
  for (i = 1; i <= names; i++) {
    name = order[i]
    n = count[name]
    if (n == 0) continue
    # Insertion sort: a few hundred runs at most.
    for (j = 1; j <= n; j++) a[j] = times[name, j]
    for (j = 2; j <= n; j++) {
      x = a[j]
      for (k = j - 1; k >= 1 && a[k] > x; k--) a[k + 1] = a[k]
      a[k + 1] = x
    }
    median = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    printf "%s\t%.9f\n", name, median
  }
}
