# hyperfine's --export-json in, "name<TAB>median seconds" out, per command:
#
#   awk -f bench/hyperfine_medians.awk run.json
BEGIN { FS = "\"" }
/"command":/ { name = $4 }
/"median":/  { v = $3; gsub(/[:, ]/, "", v); print name "\t" v }
