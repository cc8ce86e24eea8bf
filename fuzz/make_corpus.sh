#!/usr/bin/env bash
# Writes the seed corpora under fuzz/corpus/ with the sample-image maker:
# small images of every variant, cut at each header field of the main-code
# block, and with extents of 0, of exactly the bytes left, one more, and
# 0xFFFFFFFF. Run after changing the maker; the output is deterministic.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native --target make_sample_image -j 2 >/dev/null
maker=build/native/tools/make_sample_image
size=8192   # the maker's smallest image: keeps the seeds and the inputs small

image_dir=fuzz/corpus/fuzz_image
cli_dir=fuzz/corpus/fuzz_cli
mkdir -p "$image_dir" "$cli_dir"
# Everything this script writes is made again; inputs kept by hand after a
# finding (regress-*) stay.
find "$image_dir" "$cli_dir" -type f ! -name 'regress-*' -delete

# Offset of a block in the plan that --list prints.
offset_of() { echo $(( $("$maker" --model "$1" --size $size --list | awk -v n="$2" '$1 == n { print $2 }') )); }

for model in $("$maker" --boards | cut -d' ' -f1); do
    tag=model$model
    # The main code is the catalogue's second block, whatever it is called.
    main=$("$maker" --model "$model" --size $size --list | awk 'NR == 2 { print $1 }')
    "$maker" --model "$model" --size $size "$image_dir/$tag-whole.bin"
    main_at=$(offset_of "$model" "$main")
    # Cut inside the main-code header: at the id, extent, variant byte, version and date.
    for cut in 0 4 8 10 12 24 25 32 40 48 56 63 64; do
        "$maker" --model "$model" --size $size --truncate $((main_at + cut)) "$image_dir/$tag-cut-main-$cut.bin"
    done
    # The third block: extents of 0, exactly what is left, one more, and the largest.
    third=$("$maker" --model "$model" --size $size --list | awk 'NR == 3 { print $1 }')
    third_at=$(offset_of "$model" "$third")
    left=$((size - third_at))
    for extent in 0 $left $((left + 1)) 0xFFFFFFFF; do
        "$maker" --model "$model" --size $size --extent "$third=$extent" "$image_dir/$tag-extent-$extent.bin"
    done
    fourth=$("$maker" --model "$model" --size $size --list | awk 'NR == 4 { print $1 }')
    "$maker" --model "$model" --size $size --duplicate "$fourth" "$image_dir/$tag-duplicate.bin"
    "$maker" --model "$model" --size $size --variant-byte 0x62 "$image_dir/$tag-variant-b.bin"
    # A block header in the last bytes of the image: the extent field runs off the end.
    last=$("$maker" --model "$model" --size $size --list | awk 'END { print $1 }')
    "$maker" --model "$model" --size $size --duplicate "$last" --truncate $((size - 2 * size / 64 + 10)) \
        "$image_dir/$tag-header-at-end.bin"
done

# Argument vectors, NUL-separated; the parser sees them after the program name.
args() { local name=$1; shift; printf '%s\0' "$@" | head -c -1 > "$cli_dir/$name"; }
args info info samples/ali3329b.bin
args info-json info --json image.bin
args json-first --json info image.bin
args extract extract image.bin bootloader maincode
args extract-dir extract -o out image.bin logo_radio
args extract-all extract --all -o out image.bin
args dashdash extract image.bin -- -odd-name
args map map --svg map.svg image.bin --json
args help --help
args help-extract extract --help
args version --version
args unknown frobnicate --no-such-option
args info-several-hash info a.bin b.bin --hash --json
args diff-json diff a.bin b.bin --json
args diff-one-image diff a.bin
args help-diff diff --help
args scan scan dumps a.bin -j4 --all --json --hash
args scan-list scan --files-from=- -0 --jobs 2 --progress -- -odd
cp "$image_dir/model1-whole.bin" "$cli_dir/image-model1.bin"
# The map's seeds: whole images, every extent case, duplicates, headers at the end.
map_dir=fuzz/corpus/fuzz_map
mkdir -p "$map_dir"
find "$map_dir" -type f ! -name 'regress-*' -delete
for seed in "$image_dir"/model*-whole.bin "$image_dir"/model*-extent-*.bin \
            "$image_dir"/model*-duplicate.bin "$image_dir"/model*-header-at-end.bin; do
    cp "$seed" "$map_dir"/
done
images=("$image_dir"/*) arguments=("$cli_dir"/*) maps=("$map_dir"/*)
echo "wrote ${#images[@]} image seeds, ${#arguments[@]} argument seeds and ${#maps[@]} map seeds"
