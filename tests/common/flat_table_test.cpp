#include "base/hashing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorrix {
namespace {

// Sorted copies, so two tables compare whatever order they walk in.
template <class Table> auto sorted(const Table& t) {
  using K = typename Table::key_type;
  if constexpr (std::is_same_v<typename Table::value_type, K>) {
    return std::set<K>(t.begin(), t.end());
  } else {
    return std::map<K, typename Table::value_type::second_type>(t.begin(), t.end());
  }
}

// Runs `body` in a child process that an alarm ends after a minute: a look-up
// that loops (a table left without an empty slot to end its probe) fails the
// test then instead of holding up the suite.
template <class F> void within_a_minute(F body) {
  EXPECT_EXIT(
      {
        ::alarm(60);
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A long run of mixed operations on the flat map and std::unordered_map side by
// side. A small key range churns (tombstones, rebuilds at one size); a wide one grows.
struct ChurnCase {
  const char* what;
  std::uint32_t key_range;
  int operations;
};

const ChurnCase kChurn[] = {
    {"eight keys, constant erase and reinsert", 8, 20000},
    {"a few hundred keys, mostly tombstones", 300, 60000},
    {"wide keys, many rehashes", 1u << 20, 60000},
};

TEST(FlatTable, MapMatchesStandardMapOverLongRandomRuns) {
  within_a_minute([&] {
    for (const ChurnCase& c : kChurn) {
      SCOPED_TRACE(c.what);
      std::mt19937 rng(c.key_range);
      std::uniform_int_distribution<std::uint32_t> key(0, c.key_range - 1);
      std::uniform_int_distribution<int> op(0, 99);
      HashMap<std::uint32_t, std::int64_t> flat;
      std::unordered_map<std::uint32_t, std::int64_t> ref;
      for (int i = 0; i < c.operations; ++i) {
        const std::uint32_t k = key(rng);
        const int o = op(rng);
        if (o < 30) {
          flat[k] += i;
          ref[k] += i;
        } else if (o < 40) {
          EXPECT_EQ(flat.try_emplace(k, i).second, ref.try_emplace(k, i).second);
        } else if (o < 45) {
          EXPECT_EQ(flat.insert_or_assign(k, -i).second, ref.insert_or_assign(k, -i).second);
        } else if (o < 65) {
          EXPECT_EQ(flat.erase(k), ref.erase(k));
        } else if (o < 72) {
          auto it = flat.find(k);
          ASSERT_EQ(it == flat.end(), !ref.contains(k));
          if (it != flat.end()) flat.erase(it), ref.erase(k);
        } else if (o < 75) {
          auto node = flat.extract(k);
          ASSERT_EQ(static_cast<bool>(node), ref.contains(k));
          if (node) {
            EXPECT_EQ(node.mapped(), ref.extract(k).mapped());
          }
        } else if (o == 75 && i % 7 == 0) {
          flat.clear();
          ref.clear();
        } else {
          auto it = flat.find(k);
          auto r = ref.find(k);
          ASSERT_EQ(it == flat.end(), r == ref.end());
          if (r != ref.end()) {
            EXPECT_EQ(it->second, r->second);
          }
          EXPECT_EQ(flat.count(k), ref.count(k));
        }
        ASSERT_EQ(flat.size(), ref.size());
        if (i % 499 == 0) {
          // A copy taken mid-churn carries on in the table's place: whatever it
          // drops (tombstones, their count, tags) shows in the operations after.
          const HashMap<std::uint32_t, std::int64_t> copy = flat;
          flat = copy;
        }
        if (i % 997 == 0) {
          ASSERT_EQ(sorted(flat), sorted(ref)) << "after " << i << " operations";
        }
      }
      EXPECT_EQ(sorted(flat), sorted(ref));
    }
  });
}

// Keys that never come back, as entity ids do: a few live keys slide over a long
// run of new ones, so nearly every erase leaves a tombstone. Look-ups of absent
// keys must still end, in the table and in copies of it.
TEST(FlatTable, EverNewKeysLeaveTombstonesThatLookUpsAndCopiesSurvive) {
  within_a_minute([&] {
    constexpr std::uint32_t kLive = 4;
    constexpr std::uint32_t kKeys = 200000;
    HashMap<std::uint32_t, std::uint32_t> map;
    HashSet<std::uint32_t> set;
    const auto slide = [&](auto& m, auto& s, std::uint32_t from, std::uint32_t to) {
      for (std::uint32_t k = from; k < to; ++k) {
        m[k] = k;
        s.insert(k);
        if (k >= from + kLive) {
          ASSERT_EQ(m.erase(k - kLive), 1u);
          ASSERT_EQ(s.erase(k - kLive), 1u);
        }
        ASSERT_FALSE(m.contains(k + 1)) << k;  // absent: the probe must reach an empty slot
        ASSERT_FALSE(s.contains(k + 1)) << k;
        ASSERT_EQ(m.find(k + 7), m.end()) << k;
      }
    };
    slide(map, set, 0, kKeys);
    ASSERT_EQ(map.size(), kLive);

    // Copies of a table that is mostly tombstones go on sliding by themselves.
    HashMap<std::uint32_t, std::uint32_t> map_copy = map;
    HashSet<std::uint32_t> set_copy = set;
    for (std::uint32_t k = kKeys - kLive; k < kKeys; ++k) {
      ASSERT_EQ(map_copy.at(k), k);
      ASSERT_TRUE(set_copy.contains(k));
    }
    ASSERT_FALSE(map_copy.contains(kKeys - kLive - 1));
    slide(map_copy, set_copy, kKeys, 2 * kKeys);
    EXPECT_EQ(map_copy.size(), 2 * kLive);
    EXPECT_EQ(map.size(), kLive);

    // A copy taken after scattered erasures finds and walks every remaining key.
    HashMap<std::uint32_t, std::string> rows;
    std::map<std::uint32_t, std::string> expected;
    for (std::uint32_t k = 0; k < 5000; ++k) rows[k * 977] = std::to_string(k);
    for (std::uint32_t k = 0; k < 5000; ++k) {
      if (k % 3 == 0) rows.erase(k * 977);
      else expected[k * 977] = std::to_string(k);
    }
    const HashMap<std::uint32_t, std::string> rows_copy = rows;
    EXPECT_EQ(sorted(rows_copy), expected);
    for (const auto& [k, v] : expected) {
      auto it = rows_copy.find(k);
      ASSERT_NE(it, rows_copy.end()) << k;
      EXPECT_EQ(it->second, v);
    }
    for (std::uint32_t k = 0; k < 5000; k += 3) EXPECT_FALSE(rows_copy.contains(k * 977)) << k;
  });
}

TEST(FlatTable, SetsMatchStandardSetsWithNumbersAndStrings) {
  within_a_minute([&] {
    for (const ChurnCase& c : kChurn) {
      SCOPED_TRACE(c.what);
      std::mt19937 rng(c.key_range + 1);
      std::uniform_int_distribution<std::uint32_t> key(0, c.key_range - 1);
      HashSet<std::uint32_t> ids;
      std::unordered_set<std::uint32_t> ids_ref;
      // Long strings, so moving them on a rehash moves heap blocks ASan watches.
      HashSet<std::string> names;
      std::unordered_set<std::string> names_ref;
      for (int i = 0; i < c.operations; ++i) {
        const std::uint32_t k = key(rng);
        const std::string name = "a name long enough for the heap " + std::to_string(k);
        if (rng() % 3 != 0) {
          EXPECT_EQ(ids.insert(k).second, ids_ref.insert(k).second);
          EXPECT_EQ(names.emplace(name).second, names_ref.emplace(name).second);
        } else {
          EXPECT_EQ(ids.erase(k), ids_ref.erase(k));
          EXPECT_EQ(names.erase(name), names_ref.erase(name));
        }
        ASSERT_EQ(ids.contains(k), ids_ref.contains(k));
        ASSERT_EQ(names.contains(name), names_ref.contains(name));
        ASSERT_EQ(ids.size(), ids_ref.size());
        ASSERT_EQ(names.size(), names_ref.size());
      }
      EXPECT_EQ(sorted(ids), sorted(ids_ref));
      EXPECT_EQ(sorted(names), sorted(names_ref));
    }
  });
}

TEST(FlatTable, MapElementsKeepTheirAddressAcrossRehashesAndErases) {
  HashMap<std::uint32_t, std::string> m;
  std::string& first = m[7];
  first = "kept row";
  const auto* first_pair = &*m.find(7);
  std::vector<std::pair<std::uint32_t, std::string*>> held;
  for (std::uint32_t k = 1000; k < 21000; ++k) {
    std::string& row = m[k];
    row = std::to_string(k);
    if (k % 1000 == 0) held.emplace_back(k, &row);
    if (k % 2 == 0) m.erase(k - 1);  // tombstones between the growth steps
  }
  first += ", written after the rehashes";  // ASan reports a freed row here
  EXPECT_EQ(&*m.find(7), first_pair);
  EXPECT_EQ(m.at(7), "kept row, written after the rehashes");
  for (const auto& [k, row] : held) {
    EXPECT_EQ(&m.at(k), row);
    EXPECT_EQ(*row, std::to_string(k));
  }
}

TEST(FlatTable, EraseWhileWalkingVisitsEveryOtherElementOnce) {
  // Dense and sparse tables: a sparse one has many tombstones and empty runs.
  for (std::uint32_t keep_every : {1u, 2u, 7u}) {
    SCOPED_TRACE(keep_every);
    HashMap<std::uint32_t, int> m;
    for (std::uint32_t k = 0; k < 3000; ++k) m[k] = 0;
    for (std::uint32_t k = 0; k < 3000; k += keep_every + 1) m.erase(k);  // leave gaps
    const auto before = sorted(m);
    std::map<std::uint32_t, int> visits;
    for (auto it = m.begin(); it != m.end();) {
      ++visits[it->first];
      it = it->first % 3 == 0 ? m.erase(it) : std::next(it);
    }
    ASSERT_EQ(visits.size(), before.size());
    for (const auto& [k, n] : visits) EXPECT_EQ(n, 1) << k;
    for (const auto& [k, v] : before) EXPECT_EQ(m.contains(k), k % 3 != 0) << k;

    HashSet<std::uint32_t> s;
    for (const auto& [k, v] : before) s.insert(k);
    const auto even = static_cast<std::size_t>(
        std::count_if(before.begin(), before.end(), [](const auto& kv) { return kv.first % 2 == 0; }));
    EXPECT_EQ(erase_if(s, [](std::uint32_t k) { return k % 2 == 0; }), even);
    for (const auto& [k, v] : before) EXPECT_EQ(s.contains(k), k % 2 != 0) << k;
  }
}

TEST(FlatTable, CopiesAreDeepAndEqualityIgnoresOrderAndSeed) {
  HashMap<std::string, std::vector<int>> a;
  HashMap<std::string, std::vector<int>> b;  // its own seed, filled the other way round
  for (int i = 0; i < 200; ++i) a["row " + std::to_string(i)] = {i, i * 2};
  for (int i = 199; i >= 0; --i) b["row " + std::to_string(i)] = {i, i * 2};
  for (int i = 0; i < 200; i += 2) a.erase("row " + std::to_string(i)), b.erase("row " + std::to_string(i));
  EXPECT_EQ(a, b);

  HashMap<std::string, std::vector<int>> copy = a;
  EXPECT_EQ(copy, a);
  copy["row 1"].push_back(3);
  EXPECT_NE(copy, a);
  EXPECT_EQ(a.at("row 1"), (std::vector<int>{1, 2}));
  copy = a;
  EXPECT_EQ(copy, a);
  copy.erase("row 1");
  copy["row 0"] = {1, 2};  // same size and values, one other key
  EXPECT_NE(copy, a);

  HashMap<std::string, std::vector<int>> moved = std::move(copy);
  EXPECT_TRUE(copy.empty());
  copy["again"] = {7};  // a moved-from table stays usable
  EXPECT_EQ(copy.size(), 1u);
  swap(copy, moved);
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(copy.size(), a.size());

  const HashSet<std::uint32_t> ids{1, 2, 3};
  HashSet<std::uint32_t> other{3, 2, 1};
  EXPECT_EQ(ids, other);
  other.insert(4);
  EXPECT_NE(ids, other);
}

}  // namespace
}  // namespace quorrix
