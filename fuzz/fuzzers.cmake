# The fuzz targets, each fuzz/<name>_fuzzer.cpp with its seed corpus in fuzz/corpus/<name>/: built
# as libFuzzer targets by fuzz/CMakeLists.txt and replayed over their corpus by tests/CMakeLists.txt.
set(OVEL_FUZZERS read_encoded read_plain unzip_data uncompress_gz decode)
