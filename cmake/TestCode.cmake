# What every test program's own sources are built with. The code under test
# comes from the libraries, built as the build type says; the tests' sources
# only set up, wait and compare, and at -O2 they took two to four times as
# long to compile (under AddressSanitizer four times) for no run time a test
# notices. Debug information stays, for stepping through a failing test.
add_library(xk83t_test_code INTERFACE)
add_library(xk83t::test_code ALIAS xk83t_test_code)
find_package(GTest REQUIRED)
target_compile_options(xk83t_test_code INTERFACE -O0)
target_link_libraries(xk83t_test_code INTERFACE GTest::gtest_main)
