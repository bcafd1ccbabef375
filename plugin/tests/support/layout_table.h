#pragma once

// The record layout as the device's layout tables give it (the record
// layout, the feeder groups and the register plan), typed in by hand: for every read of a polling cycle, its first and last
// register and the record offsets where they land. The register plan and
// the test fixtures, which compute the same offsets from the code's own
// record_offset, are checked against this table, so that a mistake in the
// code cannot be mirrored by the expectations built from it.

namespace xk83t_test {

struct LayoutRow {
    int first_register;
    unsigned first_offset;
    int last_register;
    unsigned last_offset;
};

constexpr LayoutRow kLayoutTable[41] = {
    {0, 4, 3, 10},           // hw_code .. serial_no_2
    {4, 12, 17, 38},         // inline_a
    {18, 40, 31, 66},        // inline_b
    {32, 68, 67, 138},       // feeder groups: A01-A03
    {68, 140, 103, 210},     // A04-A06
    {104, 212, 139, 282},    // A07-A09
    {140, 284, 175, 354},    // A10-A12
    {176, 356, 211, 426},    // B01-B03
    {212, 428, 247, 498},    // B04-B06
    {248, 500, 283, 570},    // B07-B09
    {284, 572, 319, 642},    // B10-B12
    {320, 644, 355, 714},    // A13-A15
    {356, 716, 391, 786},    // A16-A18
    {392, 788, 427, 858},    // A19-A21
    {428, 860, 463, 930},    // A22-A24
    {464, 932, 499, 1002},   // B13-B15
    {500, 1004, 535, 1074},  // B16-B18
    {536, 1076, 571, 1146},  // B19-B21
    {572, 1148, 607, 1218},  // B22-B24
    {608, 1220, 643, 1290},  // A25-A27
    {644, 1292, 679, 1362},  // A28-A30
    {680, 1364, 715, 1434},  // A31-A33
    {716, 1436, 751, 1506},  // A34-A36
    {752, 1508, 787, 1578},  // B25-B27
    {788, 1580, 823, 1650},  // B28-B30
    {824, 1652, 859, 1722},  // B31-B33
    {860, 1724, 895, 1794},  // B34-B36
    {896, 1796, 931, 1866},  // A37-A39
    {932, 1868, 967, 1938},  // A40-A42
    {968, 1940, 1003, 2010}, // A43-A45
    {1004, 2012, 1039, 2082},// A46-A48
    {1040, 2084, 1075, 2154},// B37-B39
    {1076, 2156, 1111, 2226},// B40-B42
    {1112, 2228, 1147, 2298},// B43-B45
    {1148, 2300, 1183, 2370},// B46-B48
    {4096, 2372, 4100, 2380},// sys_alarm .. inline_b_spd_alarm
    {4101, 2382, 4124, 2428},// a_switch_alarm_1_24
    {4125, 2430, 4148, 2476},// b_switch_alarm_1_24
    {4149, 2478, 4172, 2524},// a_switch_alarm_25_48
    {4173, 2526, 4196, 2572},// b_switch_alarm_25_48
    {4197, 2574, 4198, 2576},// temperature, humidity
};

}  // namespace xk83t_test
