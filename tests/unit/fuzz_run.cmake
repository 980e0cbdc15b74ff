# add_fuzz_run(NAME FUZZER WORK_DIR SEED_DIR SECONDS [fuzzer options...])
#
# A bounded libFuzzer run as a test: FUZZER runs for SECONDS in WORK_DIR,
# seeded with the committed corpus in SEED_DIR; what it finds (new inputs in
# WORK_DIR/corpus, crashing ones as artifacts) stays in the build tree. A
# second test, NAME_work, makes the corpus folder first.
function(add_fuzz_run name fuzzer work_dir seed_dir seconds)
    add_test(NAME ${name}
        COMMAND "${CMAKE_COMMAND}" -E chdir "${work_dir}"
            "${fuzzer}" -max_total_time=${seconds} -timeout=10 -rss_limit_mb=1024
            -print_final_stats=1 ${ARGN}
            "-artifact_prefix=${work_dir}/"
            "${work_dir}/corpus" "${seed_dir}")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name}_work TIMEOUT 120)
    add_test(NAME ${name}_work COMMAND "${CMAKE_COMMAND}" -E make_directory "${work_dir}/corpus")
    set_tests_properties(${name}_work PROPERTIES FIXTURES_SETUP ${name}_work)
endfunction()
