// Integer arithmetic, logic, rotates, shifts and compares, fed one instruction at a time.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/ppc/ppc_fixture.h"

namespace {

using namespace enc;

constexpr uint32_t SO = PPC_XER_SO;
constexpr uint32_t OV = PPC_XER_OV;
constexpr uint32_t CA = PPC_XER_CA;
// The four bits of a CR field, with LT highest; a case's cr0 is shifted into CR's top nibble.
constexpr uint32_t LT = 8, GT = 4, EQ = 2, CR_SO = 1;
constexpr uint32_t NO_CR = 0xFF;  // the instruction must leave CR0 alone

struct TCase {
    std::string name;
    uint32_t instruction;  // operands in r3 (rA/rS) and r4 (rB), result in r5 (or rA = r5)
    uint32_t r3;
    uint32_t r4;
    uint32_t xer_in;
    uint32_t result;
    uint32_t xer_out;
    uint32_t cr0;
};

class IntegerTest : public ::testing::TestWithParam<TCase> {};

TEST_P(IntegerTest, ResultXerAndCr0) {
    const TCase& t = GetParam();
    TFlatBus bus;
    TPpcCore core(bus);
    TPpcState& s = core.state();
    s.gpr[3] = t.r3;
    s.gpr[4] = t.r4;
    s.xer = t.xer_in;
    s.cr = 0x0000'000F;  // CR0 clear, a marker in CR7 that nothing may touch
    ASSERT_EQ(core.execute(t.instruction), TPpcExecuteResult::COMPLETED);
    EXPECT_EQ(s.gpr[5], t.result);
    EXPECT_EQ(s.xer, t.xer_out);
    // With NO_CR, CR must come out exactly as it went in. Otherwise CR0 holds the case's flags and
    // CR7 is still 0xF.
    const uint32_t expected_cr = t.cr0 == NO_CR ? 0x0000'000F : (t.cr0 << 28 | 0xF);
    EXPECT_EQ(s.cr, expected_cr);
}

std::string case_name(const ::testing::TestParamInfo<TCase>& info) {
    return info.param.name;
}

// XO forms: rD = r5, rA = r3, rB = r4.
constexpr uint32_t xo(unsigned x, bool oe, bool rc) {
    return xo_form(x, 5, 3, 4, oe, rc);
}
// Logical and shift forms: rA = r5, rS = r3, rB = r4.
constexpr uint32_t lx(unsigned x, bool rc = false) {
    // rS goes in the first register slot and rA in the second, the reverse of the XO forms.
    return x_form(x, 3, 5, 4, rc);
}

// SO is sticky: addo_clears_ov_keeps_so clears OV on a sum that fits but keeps SO, and CR0 copies
// it. The subtract forms compute rB - rA: subfc 3 - 5 gives 0xFFFFFFFE with CA clear, and subfe
// without CA gives 5 - 3 - 1 = 1. In mullwo_negative_fits, -0x10000 * 0x8000 = -0x80000000,
// exactly the lowest value, so there is no overflow. addmeo adds 0xFFFFFFFF to 0x80000000, which
// overflows signed and carries unsigned.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, IntegerTest,
    ::testing::Values(
        TCase{"add_record_negative", xo(266, false, true), 0x7FFF'FFFF, 1, 0, 0x8000'0000, 0, LT},
        TCase{"addo_overflow_sets_so", xo(266, true, true), 0x7FFF'FFFF, 1, 0, 0x8000'0000, SO | OV,
              LT | CR_SO},
        TCase{"addo_clears_ov_keeps_so", xo(266, true, true), 1, 1, SO | OV, 2, SO, GT | CR_SO},
        TCase{"add_leaves_ca", xo(266, false, false), 0xFFFF'FFFF, 1, 0, 0, 0, NO_CR},
        TCase{"addc_carry", xo(10, false, true), 0xFFFF'FFFF, 1, 0, 0, CA, EQ},
        TCase{"addc_clears_carry", xo(10, false, false), 1, 1, CA, 2, 0, NO_CR},
        TCase{"adde_carry_in_out", xo(138, false, false), 0xFFFF'FFFF, 0, CA, 0, CA, NO_CR},
        TCase{"addme_no_carry", xo(234, false, false), 0, 0, 0, 0xFFFF'FFFF, 0, NO_CR},
        TCase{"addme_with_carry", xo(234, false, false), 0, 0, CA, 0, CA, NO_CR},
        TCase{"addmeo_overflow", xo(234, true, false), 0x8000'0000, 0, 0, 0x7FFF'FFFF, SO | OV | CA,
              NO_CR},
        TCase{"addze_carry", xo(202, false, false), 0xFFFF'FFFF, 0, CA, 0, CA, NO_CR},
        TCase{"addzeo_overflow", xo(202, true, false), 0x7FFF'FFFF, 0, CA, 0x8000'0000, SO | OV,
              NO_CR},
        TCase{"subf", xo(40, false, true), 3, 5, 0, 2, 0, GT},
        TCase{"subfo_overflow", xo(40, true, false), 1, 0x8000'0000, 0, 0x7FFF'FFFF, SO | OV,
              NO_CR},
        TCase{"subfc_borrow", xo(8, false, false), 5, 3, CA, 0xFFFF'FFFE, 0, NO_CR},
        TCase{"subfc_no_borrow", xo(8, false, false), 3, 5, 0, 2, CA, NO_CR},
        TCase{"subfc_equal_sets_ca", xo(8, false, true), 7, 7, 0, 0, CA, EQ},
        TCase{"subfe_without_ca_subtracts_one", xo(136, false, false), 3, 5, 0, 1, CA, NO_CR},
        TCase{"subfe_with_ca", xo(136, false, false), 3, 5, CA, 2, CA, NO_CR},
        TCase{"subfme", xo(232, false, false), 0, 0, CA, 0xFFFF'FFFF, CA, NO_CR},
        TCase{"subfze", xo(200, false, false), 0, 0, CA, 0, CA, NO_CR},
        TCase{"subfze_no_carry", xo(200, false, false), 0, 0, 0, 0xFFFF'FFFF, 0, NO_CR},
        TCase{"neg", xo(104, false, true), 1, 0, 0, 0xFFFF'FFFF, 0, LT},
        TCase{"nego_most_negative", xo(104, true, false), 0x8000'0000, 0, 0, 0x8000'0000, SO | OV,
              NO_CR},
        TCase{"neg_leaves_ca", xo(104, false, false), 0, 0, CA, 0, CA, NO_CR},
        TCase{"mullw", xo(235, false, true), 0xFFFF'FFFD, 7, 0, 0xFFFF'FFEB, 0, LT},
        TCase{"mullwo_overflow", xo(235, true, false), 0x10000, 0x10000, 0, 0, SO | OV, NO_CR},
        TCase{"mullwo_negative_fits", xo(235, true, false), 0xFFFF'0000, 0x8000, 0, 0x8000'0000, 0,
              NO_CR},
        TCase{"mulhw_signed", x_form(75, 5, 3, 4), 0xFFFF'FFFF, 1, 0, 0xFFFF'FFFF, 0, NO_CR},
        TCase{"mulhwu", x_form(11, 5, 3, 4, true), 0xFFFF'FFFF, 0xFFFF'FFFF, 0, 0xFFFF'FFFE, 0, LT},
        TCase{"divw_truncates_toward_zero", xo(491, false, false), 0xFFFF'FFF9, 2, 0, 0xFFFF'FFFD,
              0, NO_CR},
        TCase{"divwo_by_zero", xo(491, true, false), 5, 0, 0, 0, SO | OV, NO_CR},
        TCase{"divwo_most_negative_by_minus_one", xo(491, true, false), 0x8000'0000, 0xFFFF'FFFF, 0,
              0, SO | OV, NO_CR},
        TCase{"divwu", xo(459, false, true), 0xFFFF'FFF9, 2, 0, 0x7FFF'FFFC, 0, GT},
        TCase{"divwuo_by_zero", xo(459, true, false), 5, 0, 0, 0, SO | OV, NO_CR},
        TCase{"addi_ra0_is_literal", addi(5, 0, -2), 100, 0, 0, 0xFFFF'FFFE, 0, NO_CR},
        TCase{"addi", addi(5, 3, -2), 100, 0, 0, 98, 0, NO_CR},
        TCase{"addis", d_form(15, 5, 3, 0x8001), 1, 0, 0, 0x8001'0001, 0, NO_CR},
        TCase{"addic_carry", d_form(12, 5, 3, 0xFFFF), 1, 0, 0, 0, CA, NO_CR},
        TCase{"addic_record", d_form(13, 5, 3, 0xFFFF), 0, 0, CA, 0xFFFF'FFFF, 0, LT},
        TCase{"addic_record_reaching_zero", d_form(13, 5, 3, 0xFFFF), 1, 0, SO, 0, SO | CA,
              EQ | CR_SO},
        TCase{"subfic", d_form(8, 5, 3, 10), 3, 0, 0, 7, CA, NO_CR},
        TCase{"subfic_borrow", d_form(8, 5, 3, 1), 3, 0, 0, 0xFFFF'FFFE, 0, NO_CR},
        TCase{"mulli", d_form(7, 5, 3, 0xFFFD), 7, 0, 0, 0xFFFF'FFEB, 0, NO_CR}),
    case_name);

// andi. and andis. record into CR0 without an Rc argument. cntlzw of 0 gives 32, a positive value,
// so CR0 is GT. extsb sign-extends the low byte 0x80 to 0xFFFFFF80.
INSTANTIATE_TEST_SUITE_P(
    Logical, IntegerTest,
    ::testing::Values(
        TCase{"and_", lx(28, true), 0xF0F0'00FF, 0x0FF0'0F0F, 0, 0x00F0'000F, 0, GT},
        TCase{"andc", lx(60), 0xF0F0'00FF, 0x0FF0'0F0F, 0, 0xF000'00F0, 0, NO_CR},
        TCase{"or_", lx(444), 0xF000'0000, 0x0000'000F, 0, 0xF000'000F, 0, NO_CR},
        TCase{"orc", lx(412), 0, 0xFFFF'0000, 0, 0x0000'FFFF, 0, NO_CR},
        TCase{"xor_", lx(316, true), 0xFFFF'FFFF, 0xFFFF'FFFF, SO, 0, SO, EQ | CR_SO},
        TCase{"nand", lx(476), 0xFFFF'FFFF, 0x0000'FFFF, 0, 0xFFFF'0000, 0, NO_CR},
        TCase{"nor", lx(124), 0xF000'0000, 0x0000'000F, 0, 0x0FFF'FFF0, 0, NO_CR},
        TCase{"eqv", lx(284), 0xF0F0'F0F0, 0xFF00'FF00, 0, 0xF00F'F00F, 0, NO_CR},
        TCase{"ori", d_form(24, 3, 5, 0x8001), 0x1000'0000, 0, 0, 0x1000'8001, 0, NO_CR},
        TCase{"oris", d_form(25, 3, 5, 0x8001), 0x0000'1000, 0, 0, 0x8001'1000, 0, NO_CR},
        TCase{"xori", d_form(26, 3, 5, 0xFFFF), 0x1234'5678, 0, 0, 0x1234'A987, 0, NO_CR},
        TCase{"xoris", d_form(27, 3, 5, 0xFFFF), 0x1234'5678, 0, 0, 0xEDCB'5678, 0, NO_CR},
        TCase{"andi_always_records", d_form(28, 3, 5, 0x00F0), 0x1234'560F, 0, 0, 0, 0, EQ},
        TCase{"andis_always_records", d_form(29, 3, 5, 0x8000), 0x8000'0001, 0, 0, 0x8000'0000, 0,
              LT},
        TCase{"extsb", lx(954, true), 0x1234'5680, 0, 0, 0xFFFF'FF80, 0, LT},
        TCase{"extsh", lx(922), 0x1234'7FFF, 0, 0, 0x7FFF, 0, NO_CR},
        TCase{"extsh_negative", lx(922), 0x0000'8000, 0, 0, 0xFFFF'8000, 0, NO_CR},
        TCase{"cntlzw_zero", lx(26, true), 0, 0, 0, 32, 0, GT},
        TCase{"cntlzw", lx(26), 0x0001'0000, 0, 0, 15, 0, NO_CR},
        TCase{"cntlzw_top_bit", lx(26), 0x8000'0000, 0, 0, 0, 0, NO_CR}),
    case_name);

// Rotates take their amount from five bits, so rlwnm by 36 rotates by 4. slw and srw use six bits,
// so 0x44 shifts by 4, and 32 or 63 clear the result. sraw sets CA only when a negative value
// loses one bits: 0xFFFFFFF1 >> 4 loses 0x1, 0xFFFFFFF0 loses none, and a shift by 0 clears CA.
// srawi 7 of 0xBEEF is 48879 / 128 = 381 = 0x17D.
INSTANTIATE_TEST_SUITE_P(
    RotateShift, IntegerTest,
    ::testing::Values(
        // rlwinm r5,r3,8,16,23: the CRC routine's (crc << 8) & 0xFF00
        TCase{"rlwinm_shift_mask", rotate(21, 3, 5, 8, 16, 23), 0x0000'BEEF, 0, 0, 0x0000'EF00, 0,
              NO_CR},
        TCase{"rlwinm_wrapping_mask", rotate(21, 3, 5, 0, 28, 3, true), 0xFFFF'FFFF, 0, 0,
              0xF000'000F, 0, LT},
        TCase{"rlwinm_single_bit", rotate(21, 3, 5, 31, 31, 31), 0x0000'0002, 0, 0, 1, 0, NO_CR},
        TCase{"rlwinm_full_mask_rotate", rotate(21, 3, 5, 4, 0, 31), 0x1234'5678, 0, 0, 0x2345'6781,
              0, NO_CR},
        TCase{"rlwnm_amount_from_rb_low_bits", rotate(23, 3, 5, 4, 0, 31), 0x1234'5678, 36, 0,
              0x2345'6781, 0, NO_CR},
        TCase{"slw", lx(24), 0x8000'0001, 4, 0, 0x0000'0010, 0, NO_CR},
        TCase{"slw_31", lx(24), 1, 31, 0, 0x8000'0000, 0, NO_CR},
        TCase{"slw_32_clears", lx(24, true), 0xFFFF'FFFF, 32, 0, 0, 0, EQ},
        TCase{"slw_uses_six_bits", lx(24), 0xFFFF'FFFF, 0x40 + 4, 0, 0xFFFF'FFF0, 0, NO_CR},
        TCase{"srw", lx(536), 0x8000'0000, 31, 0, 1, 0, NO_CR},
        TCase{"srw_63_clears", lx(536), 0xFFFF'FFFF, 63, 0, 0, 0, NO_CR},
        TCase{"sraw_negative_lost_ones", lx(792), 0xFFFF'FFF1, 4, 0, 0xFFFF'FFFF, CA, NO_CR},
        TCase{"sraw_negative_no_lost_ones", lx(792), 0xFFFF'FFF0, 4, CA, 0xFFFF'FFFF, 0, NO_CR},
        TCase{"sraw_positive", lx(792, true), 0x7FFF'FFFF, 4, 0, 0x07FF'FFFF, 0, GT},
        TCase{"sraw_negative_by_32", lx(792), 0x8000'0000, 32, 0, 0xFFFF'FFFF, CA, NO_CR},
        TCase{"sraw_positive_by_40", lx(792), 0x7FFF'FFFF, 40, CA, 0, 0, NO_CR},
        TCase{"sraw_by_zero", lx(792), 0xFFFF'FFFF, 0, CA, 0xFFFF'FFFF, 0, NO_CR},
        TCase{"srawi_lost_one", x_form(824, 3, 5, 1), 0xFFFF'FFFF, 0, 0, 0xFFFF'FFFF, CA, NO_CR},
        TCase{"srawi_7", x_form(824, 3, 5, 7, true), 0x0000'BEEF, 0, 0, 0x17D, 0, GT}),
    case_name);

TEST(IntegerInsertTest, RlwimiKeepsBitsOutsideTheMask) {
    TFlatBus bus;
    TPpcCore core(bus);
    TPpcState& s = core.state();
    s.gpr[3] = 0x0000'00AB;
    s.gpr[5] = 0x1234'5678;
    // rlwimi r5,r3,8,16,23: insert the low byte of r3 into bits 16..23 of r5
    core.execute(rotate(20, 3, 5, 8, 16, 23));
    // 0xAB rotated left by 8 is 0xAB00, and only bits 16..23 of r5 take it, giving 0x1234AB78.
    EXPECT_EQ(s.gpr[5], 0x1234'AB78u);
    // wrapping mask 28..3 inserts nibbles at both ends
    s.gpr[3] = 0xFFFF'FFFF;
    s.gpr[5] = 0;
    core.execute(rotate(20, 3, 5, 0, 28, 3));
    // With r5 cleared and all ones inserted, only the wrapped mask's bits survive: 0xF0000000 |
    // 0x0000000F.
    EXPECT_EQ(s.gpr[5], 0xF000'000Fu);
}

struct TCompareCase {
    std::string name;
    uint32_t instruction;  // compares r3 with r4 or an immediate into CR field 3
    uint32_t r3;
    uint32_t r4;
    uint32_t xer;
    uint32_t field;
};

class CompareTest : public ::testing::TestWithParam<TCompareCase> {};

TEST_P(CompareTest, SetsOnlyItsField) {
    const TCompareCase& t = GetParam();
    TFlatBus bus;
    TPpcCore core(bus);
    TPpcState& s = core.state();
    s.gpr[3] = t.r3;
    s.gpr[4] = t.r4;
    s.xer = t.xer;
    // Only field 3 starts clear. It sits 31 - 3 * 4 - 3 = 16 bits above the bottom, which is where
    // the expected field is shifted.
    s.cr = 0xFFF0'FFFF;
    core.execute(t.instruction);
    EXPECT_EQ(s.cr, 0xFFF0'FFFFu | t.field << 16);
}

// 3 << 2 because crfD takes the top three of the five rt bits, with the two below left zero.
constexpr uint32_t CRF3 = 3 << 2;  // crfD = 3 in the rt position

// cmp and cmpl differ only in sign: 0xFFFFFFFF is -1 < 1 signed but greater unsigned. cmpi
// sign-extends 0xFFFF to -1, so 0 compares GT, and 0x8000 to 0xFFFF8000. cmpli zero-extends, so
// 0x10000 > 0xFFFF. XER's SO is copied into the field.
INSTANTIATE_TEST_SUITE_P(
    Compares, CompareTest,
    ::testing::Values(
        TCompareCase{"cmp_signed_less", x_form(0, CRF3, 3, 4), 0xFFFF'FFFF, 1, 0, LT},
        TCompareCase{"cmpl_unsigned_greater", x_form(32, CRF3, 3, 4), 0xFFFF'FFFF, 1, 0, GT},
        TCompareCase{"cmp_equal_copies_so", x_form(0, CRF3, 3, 4), 5, 5, SO, EQ | CR_SO},
        TCompareCase{"cmpi_negative_immediate", d_form(11, CRF3, 3, 0xFFFF), 0, 0, 0, GT},
        TCompareCase{"cmpi_equal_negative", d_form(11, CRF3, 3, 0x8000), 0xFFFF'8000, 0, 0, EQ},
        TCompareCase{"cmpli_immediate_not_extended", d_form(10, CRF3, 3, 0xFFFF), 0x0001'0000, 0, 0,
                     GT},
        TCompareCase{"cmpli_less", d_form(10, CRF3, 3, 0xFFFF), 0xFFFE, 0, 0, LT}),
    [](const ::testing::TestParamInfo<TCompareCase>& info) { return info.param.name; });

}  // namespace
