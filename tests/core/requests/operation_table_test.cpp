// The operation table against the request-code tables and the client's variant lists.

#include "core/requests/operation_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(OperationTable, HasOneRowPerCodedPositionInInterfaceOrder) {
  ASSERT_EQ(kKernelOperationCount, 214u);
  std::set<int32_t> codes;
  // One below the first position, so the strict comparison accepts 4 for the first row. Requiring
  // growth at each step also rules out a repeated position; codes need the set, as they do not
  // rise steadily.
  int32_t previous = 3;
  for (const KernelOperation& op : kKernelOperations) {
    EXPECT_GT(op.position, previous) << op.name;
    previous = op.position;
    EXPECT_TRUE(codes.insert(op.code).second) << "code " << op.code << " twice";
    EXPECT_GE(op.code, 500);
    EXPECT_LE(op.code, 13010);
  }
  EXPECT_EQ(kKernelOperations[0].position, 4);
  EXPECT_EQ(kKernelOperations[kKernelOperationCount - 1].position, 234);
}

// The numbers add up: 4 to 234 is 231 positions, less 16 uncoded ones and position 13 leaves 214,
// the row count checked above.
TEST(OperationTable, CodedAndUncodedPositionsCoverFourTo234ExceptThirteen) {
  const std::set<int32_t> uncoded = {6, 10, 59, 60, 110, 111, 112, 113, 151, 152, 166, 167, 168, 169, 196, 197};
  std::set<int32_t> slots;
  for (const KernelSlot& slot : kKernelSlots) slots.insert(slot.position);
  EXPECT_EQ(slots, uncoded);
  for (int32_t position = 4; position <= 234; ++position) {
    const bool coded = FindKernelOperationAt(position) != nullptr;
    const bool slot = uncoded.count(position) != 0;
    // Position 13 must be found in neither table: the set comparison above keeps it out of the
    // slots, and this line keeps it out of the coded rows.
    EXPECT_EQ(coded, position != 13 && !slot) << position;
  }
}

// Codes do not always rise with position: 107 has 5140 but 114 has 5110, and 176 has 9050 but 177
// has 9040. A lookup by code therefore cannot rely on the row order being sorted by code.
TEST(OperationTable, PairsFollowTheTablesWhereCodesLeaveNumericOrder) {
  const std::map<int32_t, std::pair<int32_t, std::string>> expected = {
      {4, {500, "GetVersionText"}},       {17, {2085, "GetDriverVersion"}},
      {63, {4040, "GetTrackInfo"}},       {77, {4170, "IsTrackLocked"}},
      {107, {5140, "CanPlayOnComputer"}}, {108, {5150, "GetArtworkPath"}},
      {109, {5160, "IsTrackOnDevice"}},   {114, {5110, "GetLauncherSuffix"}},
      {115, {5120, "Flag5120"}},          {116, {5130, "CanCopyToComputer"}},
      {130, {7011, "Flag7011"}},          {131, {7015, "GetDataRoot"}},
      {136, {7170, "GetDataFileCount"}},  {137, {7060, "GetDataItemName"}},
      {176, {9050, "SetMute"}},           {177, {9040, "GetMute"}},
      {191, {9200, "SetQueuePositionToTrack"}}, {192, {9190, "SetQueuePosition"}},
      {218, {11210, "GetNoteText"}},      {234, {13010, "Flag13010"}},
  };
  for (const auto& [position, row] : expected) {
    const KernelOperation* op = FindKernelOperationAt(position);
    ASSERT_NE(op, nullptr) << position;
    EXPECT_EQ(op->code, row.first) << position;
    EXPECT_EQ(op->name, row.second) << position;
    // Compares addresses: the lookup by code and the lookup by position must return the same row,
    // not merely equal ones.
    EXPECT_EQ(FindKernelOperation(row.first), op);
  }
  // Tries the neighbours of the first code, one past the last, a few gaps and both ends of the
  // 32-bit range. The smallest value is written as a subtraction because 2147483648 does not fit
  // in an int.
  for (int32_t unknown : {0, -1, 499, 501, 2050, 4041, 13011, 2147483647, -2147483647 - 1})
    EXPECT_EQ(FindKernelOperation(unknown), nullptr) << unknown;
}

TEST(OperationTable, FlagsMarkCapabilitiesUncheckedRepliesAndClientConstants) {
  std::vector<int32_t> capabilities, unchecked, constants;
  // The lists fill in row order, so the expected values must be written in that order too.
  // Capabilities are collected by position, the other two by code.
  for (const KernelOperation& op : kKernelOperations) {
    if (op.flags & kOpCapability) capabilities.push_back(op.position);
    if (op.flags & kOpNoReplyCheck) unchecked.push_back(op.code);
    if (op.flags & kOpClientConstant) constants.push_back(op.code);
  }
  EXPECT_EQ(capabilities, (std::vector<int32_t>{41, 46, 51, 58, 92, 97, 107, 115, 116, 117, 129, 130, 150, 173,
                                                198, 206, 220, 234}));
  EXPECT_EQ(unchecked, (std::vector<int32_t>{500, 2000, 2010, 2020, 2030, 2040, 2060, 2090}));
  EXPECT_EQ(constants, (std::vector<int32_t>{4040, 4050, 4055}));
  // The client fetches them in ascending code order.
  const std::array<int32_t, 18> fetch_order = {3010, 3060, 3110, 4010, 4320, 5010, 5120, 5130, 5140,
                                               6010, 7010, 7011, 8010, 9010, 10010, 11010, 12010, 13010};
  // Position order would not do here: 107, 115 and 116 carry 5140, 5120 and 5130, while the fetch
  // order puts 5120 first. The comparison is element by element, so the order itself is part of
  // the check.
  EXPECT_EQ(kCapabilityCodes, fetch_order);
  // The index counts from 0 in fetch order: six codes from 3010 to 5010 come before 5120. An
  // ordinary code such as 5150 has no index, which is told apart from index 0 by the empty
  // optional.
  EXPECT_EQ(CapabilityIndex(5120), std::optional<std::size_t>(6));
  EXPECT_EQ(CapabilityIndex(5150), std::nullopt);
}

// The client's variant tables list positions per argument and reply layout; every position must have
// the shape that carries that layout.
TEST(OperationTable, ShapesMatchTheClientVariantLists) {
  // Capabilities share the Int shape with ordinary requests; a flag, not the shape, sets them
  // apart. When a row is added to the table, its position has to be added here as well.
  const std::map<OpShape, std::vector<int32_t>> variants = {
      {OpShape::Text, {4, 14, 15, 16, 17, 18, 19, 37, 149, 172}},
      {OpShape::Void, {5, 9, 12, 106, 178}},
      {OpShape::VoidInt0, {8}},
      {OpShape::Int, {11,  21,  23,  24,  26,  28,  29,  30,  31,  32,  33,  35,  36,  40,  47,  48,  49,
                      50,  57,  104, 105, 120, 127, 134, 136, 148, 174, 177, 180, 181, 187, 188, 190, 193,
                      194, 195,
                      // the capability operations
                      41, 46, 51, 58, 92, 97, 107, 115, 116, 117, 129, 130, 150, 173, 198, 206, 220, 234}},
      {OpShape::IntIdNames, {7}},
      {OpShape::IntText, {20}},
      {OpShape::IntInt, {22, 27, 34, 96, 175, 176, 182, 192, 200}},
      {OpShape::IntInt2, {52, 189}},
      {OpShape::IntId, {25,  45,  53,  54,  55,  56,  66,  69,  71,  72,  73,  74,  77,  121, 123,
                        128, 135, 138, 139, 141, 142, 143, 156, 161, 162, 164, 170, 179, 185, 186,
                        191, 199, 201, 204, 211, 213, 215, 217, 225, 227, 229, 231}},
      {OpShape::TextId, {44, 67, 68, 70, 75, 76, 78, 108, 114, 122, 137, 159, 171, 210, 224}},
      {OpShape::IntIdInt, {39, 81, 83, 126, 165, 205}},
      {OpShape::IntIdInt3, {163}},
      {OpShape::IntIdText, {79, 80, 82, 84, 85, 103, 144, 145, 160, 214, 228}},
      {OpShape::IntIdTextInt, {102}},
      {OpShape::IntIdId, {146}},
      {OpShape::IntOutId, {42, 43, 62, 94, 118, 119, 131, 153, 154, 183, 184, 202, 203, 207, 221}},
      {OpShape::IntIdOutId2, {132, 133, 147, 157, 158, 208, 209, 222, 223}},
      {OpShape::IntOutIdTexts, {61}},
      {OpShape::IntTextOutId, {93, 95, 155}},
      {OpShape::IntTextRecordOutId, {38, 100}},
      {OpShape::IntTextIdOutId2, {101, 140, 212, 216, 230}},
      {OpShape::IntTextContactIdOutId2, {226}},
      {OpShape::IntOutName, {86, 87, 89, 90, 91}},
      {OpShape::IntOutNameText, {88}},
      {OpShape::IntIdRecordOut, {63}},
      {OpShape::IntTextRecordOut, {65}},
      {OpShape::IntIdRecordIn, {64}},
      {OpShape::IntRecordIn, {109}},
      {OpShape::IntWindow, {98}},
      {OpShape::VoidWindow, {99}},
      {OpShape::IntOutIdRecordOut, {124, 125}},
      {OpShape::NoteId, {218}},
      {OpShape::IntIdNote, {219}},
      {OpShape::IntIdContactOut, {232}},
      {OpShape::IntIdContactIn, {233}},
  };
  // Collects the positions met so far. A duplicate has to fail, or it could make up for a position
  // left out when the totals are compared.
  std::set<int32_t> seen;
  for (const auto& [shape, positions] : variants) {
    for (int32_t position : positions) {
      const KernelOperation* op = FindKernelOperationAt(position);
      ASSERT_NE(op, nullptr) << position;
      EXPECT_EQ(op->shape, shape) << op->name;
      EXPECT_TRUE(seen.insert(position).second) << position << " listed twice";
    }
  }
  // Each listed position was found in the table and counted once, so equal sizes mean that no row
  // is left out. The second check does the same for shapes: one without any position would make
  // the map too small.
  EXPECT_EQ(seen.size(), kKernelOperationCount);
  EXPECT_EQ(static_cast<int>(variants.size()), kOpShapeCount);
}

TEST(OperationTable, BaseBodiesFollowTheBaseObject) {
  // Names only the positions whose base body is something other than Pure. Any row not listed is
  // expected to be Pure, so a new row with another body must be entered here.
  const std::map<OpBody, std::vector<int32_t>> bodies = {
      {OpBody::Zero, {29,  30,  31,  32,  33,  34,  35,  36,  40,  38,  39,  65,  96,  107, 109,
                      126, 127, 128, 207, 208, 209, 211, 212, 213, 214, 215, 216, 217, 219, 221,
                      222, 223, 225, 226, 227, 228, 229, 230, 231, 232, 233}},
      {OpBody::One, {7, 58, 92}},
      {OpBody::EmptyText, {37, 108, 172, 210, 218, 224}},
      {OpBody::Base, {4, 9, 22, 23, 24, 25, 53, 54, 55, 56, 63, 78, 98, 99, 124, 125}},
      {OpBody::Index, {61, 62, 86, 87, 88, 89, 90, 91, 95, 153, 154, 157, 158, 170, 171, 183, 184, 185, 186,
                       187, 188, 189, 190, 191, 192, 193, 194, 195}},
      {OpBody::Query, {93, 94}},
  };
  // Turns the lists round to go from position to body. A position entered under two bodies would
  // keep the one visited last, in the order of the OpBody values.
  std::map<int32_t, OpBody> expected;
  for (const auto& [body, positions] : bodies)
    for (int32_t position : positions) expected[position] = body;
  for (const KernelOperation& op : kKernelOperations) {
    auto it = expected.find(op.position);
    // Works in both directions: position 7 must have body One, and position 5, which is not
    // listed, must be Pure. A row that gains a body without being entered above fails as well.
    EXPECT_EQ(op.body, it == expected.end() ? OpBody::Pure : it->second) << op.name;
  }
}

}  // namespace
