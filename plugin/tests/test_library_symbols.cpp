/*
 * Reads the built plugin's ELF file and checks what it offers to and needs from the dynamic
 * linker. The only defined global dynamic symbol must be get_providers, names of the host's
 * classes and functions must stay undefined so the loading process supplies them, the file must be
 * a shared object for the machine running the tests, and its needed-library entries must come from
 * a fixed allow-list. Every test goes through plugin(), which parses the file once and hands out
 * the same object.
 */
#include "support/elf_file.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace xk83t_test;

namespace {

const ElfFile& plugin()
{
    // A function-local static, so the file is read on the first call only and later tests reuse
    // the parsed result.
    static const ElfFile elf = read_elf(XK83T_PLUGIN_PATH);
    return elf;
}

bool is_host_symbol(const std::string& name)
{
    // A name counts as a host symbol if it contains any of these substrings, except names
    // containing XK83TProvider, which would match Provider but belong to the plugin.
    for (const char* host : {"VDeviceInterface", "SMDVDevice", "SMDSPDevice", "SPModbus", "Provider",
                             "get_ttime"})
        if (name.find(host) != std::string::npos && name.find("XK83TProvider") == std::string::npos)
            return true;
    return false;
}

TEST(LibrarySymbols, ExportsOnlyTheEntryPoint)
{
    std::vector<std::string> defined;
    for (const auto& sym : plugin().dynamic_symbols)
        if (sym.defined && sym.global && !sym.name.empty())
            defined.push_back(sym.name);
    // Undefined imports, local symbols and empty names are filtered out first, so only what the
    // library itself defines and exports is left.
    EXPECT_EQ(defined, std::vector<std::string>{"get_providers"});
}

TEST(LibrarySymbols, HostSymbolsStayUndefined)
{
    int host_refs = 0;
    for (const auto& sym : plugin().dynamic_symbols)
        if (is_host_symbol(sym.name)) {
            EXPECT_FALSE(sym.defined) << sym.name;
            ++host_refs;
        }
    // Requiring more than ten matches keeps the loop above from passing when no host names were
    // found at all.
    EXPECT_GT(host_refs, 10);
    const auto& syms = plugin().dynamic_symbols;
    EXPECT_TRUE(std::any_of(syms.begin(), syms.end(), [](const ElfSymbol& s) {
        return s.name.find("SendSP") != std::string::npos && !s.defined;
    }));
}

TEST(LibrarySymbols, IsASharedObjectForThisMachine)
{
    EXPECT_EQ(plugin().type, ET_DYN);
    // The pointer size of the test build picks the expected class: 8 bytes means ELFCLASS64.
    EXPECT_EQ(plugin().elf_class, sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32);
#if defined(__arm__)
    EXPECT_EQ(plugin().machine, EM_ARM);
#elif defined(__x86_64__)
    EXPECT_EQ(plugin().machine, EM_X86_64);
#endif
}

TEST(LibrarySymbols, NeedsOnlyItsDependenciesAndTheRuntime)
{
    // jsoncpp and yaml-cpp, the C and C++ runtime, and the dynamic loader
    // where the toolchain names it; Boost is used from headers only.
    std::vector<std::string> allowed = {"libjsoncpp", "libyaml-cpp", "libstdc++", "libm",
                                        "libgcc_s",   "libc",        "ld-linux"};
#if defined(XK83T_SANITIZED)
    allowed.insert(allowed.end(), {"libasan", "libubsan", "libtsan", "liblsan"});
#endif
    const auto& needed = plugin().needed;
    for (const auto& name : needed) {
        // ld-linux-x86-64.so.2, ld-linux-armhf.so.3: the loader's name carries the machine.
        std::string stem = name.substr(0, name.find(".so."));
        if (stem.rfind("ld-linux", 0) == 0)
            stem = "ld-linux";
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), stem), allowed.end()) << name;
    }
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
    EXPECT_TRUE(std::any_of(needed.begin(), needed.end(),
                            [](const std::string& n) { return n.rfind("libjsoncpp.so.", 0) == 0; }));
}

}  // namespace
