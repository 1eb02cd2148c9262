/*
 * Implements one hash table behind both a map and a set, choosing the slot layout at compile time
 * by whether the key and value types are the same. Each slot carries a tag that marks it empty,
 * deleted or full, and in a full slot the tag is also the adjusted hash. Lookups hash the key and
 * probe by tag; inserts run the same probe first and only then place the element, which may
 * rebuild the slot array. Removal destroys or hands out the element and then vacates its slot.
 * Tags and the two counters must change together, because they decide when to grow and where a
 * probe stops.
 */
#pragma once
// Open-addressing hash table with linear probing over a power-of-two slot array.
//
// Map elements live in their own allocation, made when the key is first inserted,
// and the slot holds the hash and a pointer: references to map elements stay valid
// across inserts and rehashes, as the combat state keeps row pointers. Set elements
// (small ids) sit in the slots themselves and move on a rehash.
//
// Erasing leaves a tombstone (or an empty slot when the next one is empty) and moves
// nothing, so `erase(iterator)` while walking the table visits every other element
// once. The load, tombstones included, stays at or below three quarters.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quorrix {

namespace flat_detail {
// Gives void for anything but a pair with a const key, so that mapped_type stays well formed for
// sets, which have no mapped value.
template <class V> struct MappedOf {
  using type = void;
};
template <class K, class M> struct MappedOf<std::pair<const K, M>> {
  using type = M;
};
}  // namespace flat_detail

template <class Key, class Value, class Hash, class Eq = std::equal_to<Key>> class FlatTable {
  static constexpr bool kIsSet = std::is_same_v<Key, Value>;
  static constexpr std::uint64_t kEmpty = 0;
  static constexpr std::uint64_t kTomb = 1;

  // The pointer is meaningful only while the tag marks the slot full; the table owns what it
  // points to.
  struct PtrSlot {
    std::uint64_t tag;
    Value* p;
  };
  // The union keeps the compiler from constructing or destroying the value, so an unused slot
  // holds raw storage and the element's lifetime is managed by hand. The constructor leaves the
  // tag unset too, so whoever allocates an array must set every tag before the slots are read.
  struct InlineSlot {
    std::uint64_t tag;
    union {
      Value v;
    };
    InlineSlot() {}
    ~InlineSlot() {}
  };
  using Slot = std::conditional_t<kIsSet, InlineSlot, PtrSlot>;

  static Value& ref(Slot& s) {
    if constexpr (kIsSet) return s.v;
    else return *s.p;
  }
  static const Key& key_of(const Value& v) {
    if constexpr (kIsSet) return v;
    else return v.first;
  }
  // Tags 0 and 1 are reserved, so anything above them is the hash of a live element.
  static bool full(const Slot& s) { return s.tag > kTomb; }

 public:
  using key_type = Key;
  using value_type = Value;
  using mapped_type = typename flat_detail::MappedOf<Value>::type;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using hasher = Hash;
  using key_equal = Eq;
  using reference = value_type&;
  using const_reference = const value_type&;

  template <bool Const> class Iter {
    friend class FlatTable;
    template <bool> friend class Iter;
    using SlotPtr = std::conditional_t<Const, const Slot*, Slot*>;
    SlotPtr cur_ = nullptr;
    SlotPtr end_ = nullptr;
    // Moves on to the first full slot at or after the given one, so an iterator rests either on an
    // element or at the end.
    Iter(SlotPtr cur, SlotPtr end) : cur_(cur), end_(end) { skip(); }
    void skip() {
      while (cur_ != end_ && !full(*cur_)) ++cur_;
    }

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FlatTable::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const || kIsSet, const value_type&, value_type&>;
    using pointer = std::remove_reference_t<reference>*;

    Iter() = default;
    // Enabled only when this is the const iterator, so a mutable iterator converts to a const one
    // but not the other way round.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : cur_(o.cur_), end_(o.end_) {}

    // The cast only satisfies the shared accessor; the return type puts the const back. Set
    // elements are const through either iterator, since changing one in place would leave it under
    // the wrong hash.
    reference operator*() const { return ref(*const_cast<Slot*>(cur_)); }
    pointer operator->() const { return &**this; }
    // Must not be called at the end: the skip stops only on meeting the end pointer exactly, and
    // would step beyond it.
    Iter& operator++() {
      ++cur_;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    template <bool C> bool operator==(const Iter<C>& o) const { return cur_ == o.cur_; }
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  // What `extract` hands back: the element, taken out of the map without a copy.
  class node_type {
    friend class FlatTable;
    std::unique_ptr<Value> v_;
    // Takes ownership, so the element is deleted with the node.
    explicit node_type(Value* v) : v_(v) {}

   public:
    node_type() = default;
    bool empty() const { return !v_; }
    explicit operator bool() const { return static_cast<bool>(v_); }
    // The node must not be empty here, as the pointer is dereferenced without a check.
    const Key& key() const { return key_of(*v_); }
    auto& mapped() const
      requires(!kIsSet)
    {
      return v_->second;
    }
    const Value& value() const
      requires kIsSet
    {
      return *v_;
    }
  };

  FlatTable() = default;
  FlatTable(std::initializer_list<Value> init) { insert(init.begin(), init.end()); }
  template <class It> FlatTable(It first, It last) { insert(first, last); }
  FlatTable(const FlatTable& o) : hash_(o.hash_), eq_(o.eq_) { copy_from(o); }
  FlatTable(FlatTable&& o) noexcept : hash_(o.hash_), eq_(o.eq_) { steal(o); }
  // The copy is finished before anything here changes, so if copying an element throws, this table
  // keeps its old content.
  FlatTable& operator=(const FlatTable& o) {
    if (this != &o) {
      FlatTable tmp(o);
      swap(tmp);
    }
    return *this;
  }
  FlatTable& operator=(FlatTable&& o) noexcept {
    if (this != &o) {
      // The old slots have to be freed first, because stealing overwrites the members without
      // looking at them.
      release();
      hash_ = o.hash_;
      eq_ = o.eq_;
      steal(o);
    }
    return *this;
  }
  FlatTable& operator=(std::initializer_list<Value> init) {
    clear();
    insert(init.begin(), init.end());
    return *this;
  }
  ~FlatTable() { release(); }

  void swap(FlatTable& o) noexcept {
    using std::swap;
    swap(slots_, o.slots_);
    swap(cap_, o.cap_);
    swap(size_, o.size_);
    swap(tombs_, o.tombs_);
    swap(hash_, o.hash_);
    swap(eq_, o.eq_);
  }
  friend void swap(FlatTable& a, FlatTable& b) noexcept { a.swap(b); }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  hasher hash_function() const { return hash_; }

  // An empty table may still have many slots, all empty or deleted; going straight to the end
  // saves scanning them.
  iterator begin() { return size_ ? iterator(slots_, slots_ + cap_) : end(); }
  iterator end() { return iterator(slots_ + cap_, slots_ + cap_); }
  const_iterator begin() const { return size_ ? const_iterator(slots_, slots_ + cap_) : end(); }
  const_iterator end() const { return const_iterator(slots_ + cap_, slots_ + cap_); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  iterator find(const Key& k) {
    const std::size_t i = lookup(k);
    return i == kNone ? end() : iterator(slots_ + i, slots_ + cap_);
  }
  const_iterator find(const Key& k) const {
    const std::size_t i = lookup(k);
    return i == kNone ? end() : const_iterator(slots_ + i, slots_ + cap_);
  }
  bool contains(const Key& k) const { return lookup(k) != kNone; }
  size_type count(const Key& k) const { return contains(k) ? 1 : 0; }

  template <class M = Value>
    requires(!kIsSet)
  auto& at(const Key& k) {
    const std::size_t i = lookup(k);
    if (i == kNone) throw std::out_of_range("FlatTable::at");
    return slots_[i].p->second;
  }
  template <class M = Value>
    requires(!kIsSet)
  const auto& at(const Key& k) const {
    const std::size_t i = lookup(k);
    if (i == kNone) throw std::out_of_range("FlatTable::at");
    return slots_[i].p->second;
  }

  template <class... Args>
    requires(!kIsSet)
  std::pair<iterator, bool> try_emplace(const Key& k, Args&&... args) {
    return emplace_key(k, std::forward<Args>(args)...);
  }
  template <class... Args>
    requires(!kIsSet)
  std::pair<iterator, bool> try_emplace(Key&& k, Args&&... args) {
    return emplace_key(std::move(k), std::forward<Args>(args)...);
  }

  // A missing key is inserted with a value-initialized value, so a number starts at 0; use find or
  // at to look without inserting.
  auto& operator[](const Key& k)
    requires(!kIsSet)
  {
    return emplace_key(k).first->second;
  }
  auto& operator[](Key&& k)
    requires(!kIsSet)
  {
    return emplace_key(std::move(k)).first->second;
  }

  template <class M>
    requires(!kIsSet)
  std::pair<iterator, bool> insert_or_assign(const Key& k, M&& m) {
    auto r = emplace_key(k, std::forward<M>(m));
    // Forwarding the value a second time is sound because emplace_key leaves its arguments
    // untouched when the key is already there.
    if (!r.second) r.first->second = std::forward<M>(m);
    return r;
  }
  template <class M>
    requires(!kIsSet)
  std::pair<iterator, bool> insert_or_assign(Key&& k, M&& m) {
    auto r = emplace_key(std::move(k), std::forward<M>(m));
    if (!r.second) r.first->second = std::forward<M>(m);
    return r;
  }

  std::pair<iterator, bool> insert(const Value& v) {
    if constexpr (kIsSet) return emplace(v);
    else return try_emplace(v.first, v.second);
  }
  std::pair<iterator, bool> insert(Value&& v) {
    // The key of a map pair is const and gets copied; only the mapped value is moved, and only if
    // the key was absent.
    if constexpr (kIsSet) return emplace(std::move(v));
    else return try_emplace(v.first, std::move(v.second));
  }
  template <class It> void insert(It first, It last) {
    for (; first != last; ++first) emplace(*first);
  }
  void insert(std::initializer_list<Value> init) { insert(init.begin(), init.end()); }

  template <class... Args> std::pair<iterator, bool> emplace(Args&&... args) {
    if constexpr (kIsSet) {
      Value v(std::forward<Args>(args)...);
      const std::uint64_t t = tag_of(v);
      const std::size_t found = probe(v, t);
      if (found != kNone) return {iterator(slots_ + found, slots_ + cap_), false};
      return {place(t, std::move(v)), true};
    } else {
      // The key is known only once the pair is built, so this allocates before looking and throws
      // the pair away on a duplicate. The try_emplace path looks first and allocates only for a
      // new key.
      auto v = std::make_unique<Value>(std::forward<Args>(args)...);
      const std::uint64_t t = tag_of(v->first);
      const std::size_t found = probe(v->first, t);
      if (found != kNone) return {iterator(slots_ + found, slots_ + cap_), false};
      return {place(t, v.release()), true};
    }
  }

  // The position must be on an element, since its slot is destroyed without a look at the tag. The
  // returned iterator starts at the next slot and skips ahead to the next element or the end.
  iterator erase(const_iterator pos) {
    const std::size_t i = static_cast<std::size_t>(pos.cur_ - slots_);
    destroy(slots_[i]);
    vacate(i);
    return iterator(slots_ + i + 1, slots_ + cap_);
  }
  iterator erase(iterator pos) { return erase(const_iterator(pos)); }
  size_type erase(const Key& k) {
    const std::size_t i = lookup(k);
    if (i == kNone) return 0;
    destroy(slots_[i]);
    vacate(i);
    return 1;
  }

  node_type extract(const Key& k)
    requires(!kIsSet)
  {
    const std::size_t i = lookup(k);
    if (i == kNone) return node_type();
    // The node takes over the pointer, so the slot is vacated without destroying the element, and
    // references to it hold for as long as the node owns it.
    node_type n(slots_[i].p);
    vacate(i);
    return n;
  }

  // Keeps the slot array for reuse. Tombstones alone are reason enough to run, since they count
  // towards the load.
  void clear() {
    if (size_ == 0 && tombs_ == 0) return;
    for (std::size_t i = 0; i < cap_; ++i) {
      if (full(slots_[i])) destroy(slots_[i]);
      slots_[i].tag = kEmpty;
    }
    size_ = 0;
    tombs_ = 0;
  }

  // Doubles until three quarters of the slots can hold n elements: from an unallocated table, 100
  // passes 128 slots (96 usable) and ends at 256 (192 usable). It never shrinks the table.
  void reserve(size_type n) {
    if (n == 0) return;
    std::size_t cap = cap_ ? cap_ : kMinCap;
    while (n > max_used(cap)) cap *= 2;
    if (cap > cap_) rehash_to(cap);
  }

  // What std::erase_if does for the standard tables; found by argument lookup.
  template <class Pred> friend size_type erase_if(FlatTable& t, Pred pred) {
    const size_type before = t.size_;
    // The end can be taken afresh on each round because erasing neither moves elements nor
    // reallocates the slots.
    for (auto it = t.begin(); it != t.end();) it = pred(*it) ? t.erase(it) : std::next(it);
    return before - t.size_;
  }

  // Equality ignores slot order: with equal sizes and unique keys, finding each element of one
  // table in the other is enough. The lookup uses the other table's own hasher, so the two may be
  // seeded differently.
  friend bool operator==(const FlatTable& a, const FlatTable& b) {
    if (a.size_ != b.size_) return false;
    for (const Value& v : a) {
      auto it = b.find(key_of(v));
      if (it == b.end()) return false;
      if constexpr (!kIsSet) {
        if (!(it->second == v.second)) return false;
      }
    }
    return true;
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  static constexpr std::size_t kMinCap = 8;
  // Capacities are powers of two from 8 up, so the division is exact: 8 gives 6 and 16 gives 12.
  // An unallocated table gives 0, which makes the first insert allocate.
  static std::size_t max_used(std::size_t cap) { return cap / 4 * 3; }

  std::uint64_t tag_of(const Key& k) const {
    const std::uint64_t h = static_cast<std::uint64_t>(hash_(k));
    // Hashes 0 and 1 would read as the empty and deleted marks, so they become 2 and 3. Sharing a
    // tag with another key is harmless, as the keys themselves are compared as well.
    return h > kTomb ? h : h + 2;
  }

  // Nothing is allocated and neither the key nor the arguments are consumed when the key is found.
  template <class K, class... Args> std::pair<iterator, bool> emplace_key(K&& k, Args&&... args) {
    const std::uint64_t t = tag_of(k);
    const std::size_t found = probe(k, t);
    if (found != kNone) return {iterator(slots_ + found, slots_ + cap_), false};
    auto v = std::make_unique<Value>(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(k)),
                                     std::forward_as_tuple(std::forward<Args>(args)...));
    return {place(t, v.release()), true};
  }

  std::size_t lookup(const Key& k) const {
    // Spares the hashing, and a walk over leftover tombstones, when there is nothing to find.
    if (size_ == 0) return kNone;
    return probe(k, tag_of(k));
  }

  // The slot holding `k`, or kNone; stops at the first empty slot.
  std::size_t probe(const Key& k, std::uint64_t t) const {
    // Without slots the mask below would wrap to all ones and index a null array.
    if (cap_ == 0) return kNone;
    const std::size_t mask = cap_ - 1;
    // Ends without a counter because the load bound leaves at least a quarter of the slots empty.
    // Tombstones do not stop the walk, as the key may lie beyond them.
    for (std::size_t i = t & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.tag == kEmpty) return kNone;
      // Comparing tags first avoids most key comparisons and, in a map, following the pointer.
      if (s.tag == t && eq_(key_of(ref(const_cast<Slot&>(s))), k)) return i;
    }
  }

  // Puts a new element (known to be absent) in; grows first when the load bound asks.
  template <class V> iterator place(std::uint64_t t, V&& v) {
    // With 16 slots the bound is 12. If 12 are used, 5 elements and 7 tombstones rebuild at 16, as
    // 5 + 1 is not above 6, while 6 elements and 6 tombstones go to 32.
    if (size_ + tombs_ + 1 > max_used(cap_)) {
      // Mostly tombstones: rebuild at the same size; otherwise double.
      const std::size_t cap = cap_ == 0 ? kMinCap : size_ + 1 > max_used(cap_) / 2 ? cap_ * 2 : cap_;
      rehash_to(cap);
    }
    const std::size_t mask = cap_ - 1;
    // The first slot that is not full will do, even a tombstone, because the caller has already
    // probed the whole run and found the key absent.
    std::size_t i = t & mask;
    while (full(slots_[i])) i = (i + 1) & mask;
    Slot& s = slots_[i];
    if constexpr (kIsSet) ::new (static_cast<void*>(&s.v)) Value(std::forward<V>(v));
    else s.p = v;
    // A reused tombstone was already counted in the load, so it moves from one counter to the
    // other.
    if (s.tag == kTomb) --tombs_;
    s.tag = t;
    ++size_;
    return iterator(slots_ + i, slots_ + cap_);
  }

  // Frees slot i (its element already destroyed or handed out) without moving any other.
  void vacate(std::size_t i) {
    // If the next slot is empty, no probe run continues past this one, and it can become empty
    // itself. Otherwise a tombstone is needed, or elements further along the run could no longer
    // be found. The mask makes slot 0 the neighbour of the last slot.
    const bool next_empty = slots_[(i + 1) & (cap_ - 1)].tag == kEmpty;
    slots_[i].tag = next_empty ? kEmpty : kTomb;
    if (!next_empty) ++tombs_;
    --size_;
  }

  static void destroy(Slot& s) {
    if constexpr (kIsSet) s.v.~Value();
    else delete s.p;
  }

  // The capacity must be a power of two with room for the current elements. Stored tags give the
  // new positions, so no key is hashed again, and dropping the tombstones resets their count.
  void rehash_to(std::size_t cap) {
    Slot* fresh = new Slot[cap];
    for (std::size_t i = 0; i < cap; ++i) fresh[i].tag = kEmpty;
    const std::size_t mask = cap - 1;
    for (std::size_t j = 0; j < cap_; ++j) {
      Slot& old = slots_[j];
      if (!full(old)) continue;
      std::size_t i = old.tag & mask;
      while (fresh[i].tag != kEmpty) i = (i + 1) & mask;
      fresh[i].tag = old.tag;
      if constexpr (kIsSet) {
        ::new (static_cast<void*>(&fresh[i].v)) Value(std::move(old.v));
        // The moved-from element still needs its destructor run, because deleting the slot array
        // does not destroy inline values.
        old.v.~Value();
      } else {
        fresh[i].p = old.p;
      }
    }
    delete[] slots_;
    slots_ = fresh;
    cap_ = cap;
    tombs_ = 0;
  }

  void copy_from(const FlatTable& o) {
    if (o.size_ == 0) return;
    slots_ = new Slot[o.cap_];
    cap_ = o.cap_;
    for (std::size_t i = 0; i < cap_; ++i) slots_[i].tag = kEmpty;
    // Same seed, same size: every element goes to the slot it holds in `o`.
    for (std::size_t i = 0; i < cap_; ++i) {
      const Slot& from = o.slots_[i];
      if (!full(from)) {
        // Tombstones are copied too: the elements keep their slots, so probe runs that pass over a
        // deleted slot must still do so in the copy.
        slots_[i].tag = from.tag;
        continue;
      }
      if constexpr (kIsSet) ::new (static_cast<void*>(&slots_[i].v)) Value(from.v);
      else slots_[i].p = new Value(*from.p);
      slots_[i].tag = from.tag;
      ++size_;
    }
    tombs_ = o.tombs_;
  }

  // Expects this table to own nothing yet. The source is left without slots but keeps its hasher,
  // so it works on as an empty table.
  void steal(FlatTable& o) noexcept {
    slots_ = std::exchange(o.slots_, nullptr);
    cap_ = std::exchange(o.cap_, 0);
    size_ = std::exchange(o.size_, 0);
    tombs_ = std::exchange(o.tombs_, 0);
  }

  void release() noexcept {
    for (std::size_t i = 0; i < cap_; ++i)
      if (full(slots_[i])) destroy(slots_[i]);
    delete[] slots_;
    slots_ = nullptr;
    // The zeroed counters leave a valid empty table, which can allocate again on the next insert.
    cap_ = size_ = tombs_ = 0;
  }

  Slot* slots_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t size_ = 0;
  std::size_t tombs_ = 0;
  [[no_unique_address]] Hash hash_{};
  [[no_unique_address]] Eq eq_{};
};

template <class K, class V, class H, class E = std::equal_to<K>> using FlatMap = FlatTable<K, std::pair<const K, V>, H, E>;
template <class K, class H, class E = std::equal_to<K>> using FlatSet = FlatTable<K, K, H, E>;

}  // namespace quorrix
