/*
 * Drives BoxWalker over hand-built byte ranges and checks the box types it yields and the reason
 * its walk ended. It also checks that strict mode throws Fault on a malformed box. Then it checks
 * that find_box descends only into container boxes, and only to a bounded depth.
 */
#include "container/mp4/box.h"

#include <gtest/gtest.h>

#include "common/fault.h"
#include "support/mp4_boxes.h"

namespace vantorel {
namespace {

using test::box;
using test::Bytes;
using test::cat;

// Lists each yielded type, appending "!" when the walker flags the box as malformed, and reports
// the end reason when asked.
std::vector<std::string> walk(const Bytes& range, BoxWalker::End* end = nullptr) {
  std::vector<std::string> types;
  BoxWalker walker(range);
  while (auto b = walker.next()) types.push_back(fourcc_text(b->type) + (b->malformed ? "!" : ""));
  if (end) *end = walker.end();
  return types;
}

TEST(BoxWalker, FollowsTheWalkRules) {
  // A size field of 1 means a 64-bit largesize follows the type. Here it is set to 20, and the box
  // is padded with zeros to those 20 bytes.
  Bytes largesize = {0, 0, 0, 1, 'b', 'i', 'g', ' '};
  test::put64(largesize, 20);
  largesize.resize(20, 0);
  struct Case {
    const char* name;
    Bytes range;
    std::vector<std::string> types;
    BoxWalker::End end;
  };
  // The 7-byte tail cannot hold an 8-byte header. Size 1 needs 16 header bytes, but only 10
  // follow. A declared size of 50 exceeds the 8 bytes that remain. A size of 4 is below the header
  // size; it yields a flagged box and the walk goes on.
  const Case cases[] = {
      {"two boxes and a short tail", cat({box("aaaa", {1}), box("bbbb", {}), Bytes(7, 0)}),
       {"aaaa", "bbbb"}, BoxWalker::End::Exhausted},
      {"size 0 ends the walk", cat({box("aaaa", {}), Bytes(8, 0), box("bbbb", {})}),
       {"aaaa"}, BoxWalker::End::ZeroSize},
      {"size 1 without room for a largesize",
       cat({box("aaaa", {}), Bytes{0, 0, 0, 1, 'x', 'x', 'x', 'x', 0, 0}}), {"aaaa"},
       BoxWalker::End::ShortLargesize},
      {"a box past the range", cat({box("aaaa", {}), Bytes{0, 0, 0, 50, 'b', 'b', 'b', 'b'}}),
       {"aaaa"}, BoxWalker::End::Truncated},
      {"largesize", cat({largesize, box("cccc", {})}), {"big ", "cccc"},
       BoxWalker::End::Exhausted},
      {"smaller than its header is passed over", cat({Bytes{0, 0, 0, 4, 'b', 'a', 'd', ' '}}),
       {"bad !"}, BoxWalker::End::Exhausted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWalker::End end;
    EXPECT_EQ(walk(c.range, &end), c.types);
    EXPECT_EQ(end, c.end);
  }
}

TEST(BoxWalker, LargesizeOfZeroDoesNotLoop) {
  // A largesize of 0 would advance the walk by nothing, so the walker must stop with ZeroSize
  // instead of looping.
  Bytes zero = {0, 0, 0, 1, 'z', 'e', 'r', 'o'};
  test::put64(zero, 0);
  BoxWalker::End end;
  EXPECT_EQ(walk(cat({zero, box("next", {})}), &end), std::vector<std::string>{});
  EXPECT_EQ(end, BoxWalker::End::ZeroSize);
}

TEST(BoxWalker, StrictWalksFaultOnMalformedBoxes) {
  const Bytes range = cat({box("aaaa", {}), Bytes{0, 0, 0, 3, 'b', 'a', 'd', ' '}});
  // Strict mode throws Fault at the size-3 box instead of yielding it flagged.
  BoxWalker strict(range, BoxWalker::Mode::Strict);
  EXPECT_TRUE(strict.next());
  EXPECT_THROW(strict.next(), Fault);
}

TEST(FindBox, LooksInsideContainersOnly) {
  // A valid pixel aspect box whose payload would read as a malformed box
  // header if it were searched as a container.
  const Bytes pasp = box("pasp", test::u32s({4, 1}));
  // sinf and schi are searched as containers, and the result is the payload of tenc, not the whole
  // box.
  const Bytes tenc = box("tenc", {9, 9});
  const Bytes range = cat({pasp, box("sinf", cat({box("frma", {'a', 'v', 'c', '1'}),
                                                  box("schi", tenc)}))});
  auto found = find_box(range, fourcc("tenc"));
  ASSERT_TRUE(found);
  EXPECT_EQ(Bytes(found->begin(), found->end()), (Bytes{9, 9}));
  EXPECT_FALSE(find_box(range, fourcc("nope")));
  // A box hidden inside a leaf is not found.
  EXPECT_FALSE(find_box(box("leaf", tenc), fourcc("tenc")));
}

TEST(FindBox, DeepNestingIsBoundedWithoutRecursion) {
  Bytes nested = box("tenc", {1});
  // 2000 levels lie beyond the depth find_box searches and 10 lie within it, so the cap falls
  // between them.
  for (int i = 0; i < 2000; ++i) nested = box("sinf", nested);
  EXPECT_FALSE(find_box(nested, fourcc("tenc")));
  Bytes shallow = box("tenc", {1});
  for (int i = 0; i < 10; ++i) shallow = box("sinf", shallow);
  EXPECT_TRUE(find_box(shallow, fourcc("tenc")));
}

}  // namespace
}  // namespace vantorel
