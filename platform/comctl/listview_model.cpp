/*
 * Keeps the rows, columns and styles of one list view, and tells observers of each change. A row
 * is reached by index through a list of blocks whose first indexes are worked out on demand, or by
 * its param through a lookup built on the first such search. One mutex guards all of it; the
 * private helpers expect it to be held, and since they refresh cached values even in const
 * methods, readers need it exclusively too. Changing methods alter the data and raise the version
 * under the lock, then release it before telling observers, so that an observer can call back into
 * the model.
 */
#include "platform/comctl/listview_model.h"

#include "platform/comctl/row_texts.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace platform {

using listview::RowTexts;

// Rows live in blocks of at most kBlockMax, so that inserting or deleting anywhere moves at most one block's
// pointers, and a row finds its index from its block's first index plus its place in the block.
namespace {
constexpr std::size_t kBlockMax = 512;
// A block is considered for merging only below 128 rows, well under the 256 or so left by a split,
// so alternating inserts and deletes do not split and merge the same block over and over.
constexpr std::size_t kBlockMergeBelow = kBlockMax / 4;

// Compares byte by byte with the C locale's tolower. The casts matter: a negative char passed to
// tolower is undefined behaviour.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
} // namespace

// Rows are held by unique_ptr, so a row keeps its address when it moves within or between blocks.
// The param lookup relies on that, as it stores plain Row pointers.
struct ListViewModel::Row {
    LPARAM param = 0;
    UINT state = 0;
    RowTexts texts;
    Block* block = nullptr;
    // Place in block->rows. Whoever moves a row must update block and pos together, or IndexOf
    // gives a wrong index.
    std::size_t pos = 0;
};

struct ListViewModel::Block {
    // Between calls a block in the list holds 1 to kBlockMax rows. Empty blocks are removed at
    // once, because RowAt and ForRows count on every block having a row.
    std::vector<std::unique_ptr<Row>> rows;
    std::size_t index = 0; // place in blocks_
    std::size_t first = 0; // index of rows[0]; valid below validPrefix_
};

// Constructor and destructor are defined here because destroying the owned blocks needs the
// complete Row and Block types, which only this file has.
ListViewModel::ListViewModel() = default;
ListViewModel::~ListViewModel() = default;

// Fills in first for the blocks before upTo, starting at the earliest stale one. With blocks of
// 512, 300 and 512 rows the values become 0, 512 and 812. Work already done is kept, so repeated
// lookups without changes cost nothing here.
void ListViewModel::EnsurePrefix(std::size_t upTo) const {
    upTo = std::min(upTo, blocks_.size());
    for (std::size_t b = validPrefix_; b < upTo; ++b)
        blocks_[b]->first = b == 0 ? 0 : blocks_[b - 1]->first + blocks_[b - 1]->rows.size();
    validPrefix_ = std::max(validPrefix_, upTo);
}

// To be called after blocks were inserted or removed at fromBlock. Earlier blocks keep their
// numbers and first values; from there on first is stale until EnsurePrefix runs.
void ListViewModel::Renumber(std::size_t fromBlock) {
    for (std::size_t b = fromBlock; b < blocks_.size(); ++b)
        blocks_[b]->index = b;
    validPrefix_ = std::min(validPrefix_, fromBlock);
}

ListViewModel::Row* ListViewModel::RowAt(int index) const {
    if (index < 0 || index >= count_)
        return nullptr;
    EnsurePrefix(blocks_.size());
    auto i = static_cast<std::size_t>(index);
    // Finds the first block starting beyond i and steps back one. With first values 0, 512 and
    // 812, index 600 stops at the third block, steps back to the second and takes its row 88. The
    // step back is possible because block 0 starts at 0, which is never beyond i.
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), i,
                               [](std::size_t v, const std::unique_ptr<Block>& b) { return v < b->first; });
    Block& block = **(it - 1);
    return block.rows[i - block.first].get();
}

int ListViewModel::IndexOf(const Row* row) const {
    // Only the blocks up to the row's own are needed, so stale values further on can wait.
    EnsurePrefix(row->block->index + 1);
    return static_cast<int>(row->block->first + row->pos);
}

// Built at the first FindParam, so a list that is never searched by param does not pay for it.
// From then on Insert, Delete, SetParam and Clear must keep it in step.
void ListViewModel::IndexParams() const {
    if (paramsIndexed_)
        return;
    byParam_.reserve(static_cast<std::size_t>(count_));
    for (auto& block : blocks_)
        for (auto& row : block->rows)
            byParam_.emplace(row->param, row.get());
    paramsIndexed_ = true;
}

// Must run while the row still exists and still has its old param, since that is the key it looks
// under. Rows may share a param, so only the entry pointing to this row is erased.
void ListViewModel::ForgetParam(Row* row) {
    if (!paramsIndexed_)
        return;
    auto [from, to] = byParam_.equal_range(row->param);
    for (auto it = from; it != to; ++it) {
        if (it->second == row) {
            byParam_.erase(it);
            return;
        }
    }
}

// Call it without holding lock_, which it takes itself and which is not recursive. By the time an
// observer runs, another thread may have changed the model again, so an index in the change can be
// out of date.
void ListViewModel::Notify(const ListViewChange& change) {
    std::shared_ptr<const Observers> observers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        observers = observers_.Current();
    }
    Tell(observers, change);
}

int ListViewModel::AddObserver(Observer observer) {
    std::lock_guard<std::mutex> hold(lock_);
    return observers_.Add(std::move(observer));
}

void ListViewModel::RemoveObserver(int id) {
    std::lock_guard<std::mutex> hold(lock_);
    observers_.Remove(id);
}

int ListViewModel::Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
}

// Grows with each change to rows, columns, texts or style, so a reader can compare it with a
// remembered value to see whether a copy is stale.
std::uint64_t ListViewModel::Version() const {
    std::lock_guard<std::mutex> hold(lock_);
    return version_;
}

DWORD ListViewModel::ExtendedStyle() const {
    std::lock_guard<std::mutex> hold(lock_);
    return extendedStyle_;
}

std::vector<ListViewColumn> ListViewModel::Columns() const {
    std::lock_guard<std::mutex> hold(lock_);
    return columns_;
}

int ListViewModel::ColumnOfSubItem(int subItem) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].subItem == subItem)
            return static_cast<int>(i);
    return -1;
}

int ListViewModel::ColumnCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(columns_.size());
}

// Finds the first row once and then walks the blocks, sparing a search per row. visit runs under
// the lock and so must not call the public methods of the model.
template <typename Visit> void ListViewModel::ForRows(int first, int count, Visit visit) const {
    // A negative first is raised to 0 without shortening count: first -3 with count 5 visits rows
    // 0 to 4.
    first = std::max(first, 0);
    if (count <= 0 || first >= count_)
        return;
    // Limiting count before adding avoids overflow: with 10 rows, first 5 and count INT_MAX give
    // last 10.
    int last = first + std::min(count, count_ - first);
    Row* row = RowAt(first);
    std::size_t b = row->block->index, pos = row->pos;
    for (int i = first; i < last; ++i) {
        while (pos >= blocks_[b]->rows.size()) {
            ++b;
            pos = 0;
        }
        visit(*blocks_[b]->rows[pos++]);
    }
}

std::vector<std::vector<std::string>> ListViewModel::Rows(int first, int count) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::vector<std::string>> out;
    out.reserve(static_cast<std::size_t>(std::clamp(count, 0, count_)));
    ForRows(first, count, [&](const Row& r) {
        out.push_back(r.texts.ToVector());
        for (const auto& [subItem, source] : sources_) {
            std::vector<std::string>& texts = out.back();
            // A row's own texts may end before a sourced sub-item, so the list is widened to make
            // room for it.
            if (texts.size() <= static_cast<std::size_t>(subItem))
                texts.resize(static_cast<std::size_t>(subItem) + 1);
            char scratch[kSourceTextMax];
            texts[static_cast<std::size_t>(subItem)] = TextOf(r, subItem, scratch);
        }
    });
    return out;
}

// Passes texts without copying them into strings. The view given to cell is good only during that
// call, as the next sourced text overwrites scratch; cell runs under the lock and must not call
// back into the model.
void ListViewModel::ReadRows(int first, int count, int subItems,
                             const std::function<void(int subItem, std::string_view text)>& cell) const {
    std::lock_guard<std::mutex> hold(lock_);
    char scratch[kSourceTextMax];
    ForRows(first, count, [&](const Row& r) {
        for (int subItem = 0; subItem < subItems; ++subItem)
            cell(subItem, TextOf(r, subItem, scratch));
    });
}

// Chooses between a text source and the row's own text. The result points into scratch or into the
// row, so it must be used or copied before scratch is reused or the lock released.
std::string_view ListViewModel::TextOf(const Row& row, int subItem, char (&scratch)[kSourceTextMax]) const {
    if (subItem < 0)
        return {};
    for (const auto& [sourced, source] : sources_)
        if (sourced == subItem)
            return {scratch, std::min(source(row.param, scratch, sizeof scratch), sizeof scratch)};
    return row.texts[static_cast<std::size_t>(subItem)];
}

std::string ListViewModel::Text(int index, int subItem) const {
    std::lock_guard<std::mutex> hold(lock_);
    Row* row = RowAt(index);
    if (!row)
        return {};
    char scratch[kSourceTextMax];
    return std::string(TextOf(*row, subItem, scratch));
}

std::vector<std::string> ListViewModel::ColumnTexts(int subItem) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count_));
    char scratch[kSourceTextMax];
    for (auto& block : blocks_)
        for (auto& row : block->rows)
            out.emplace_back(TextOf(*row, subItem, scratch));
    return out;
}

std::vector<UINT> ListViewModel::States() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<UINT> out;
    out.reserve(static_cast<std::size_t>(count_));
    for (auto& block : blocks_)
        for (auto& row : block->rows)
            out.push_back(row->state);
    return out;
}

// Returns 0 for a missing row as well as for a param of 0; GetParam tells the two apart.
LPARAM ListViewModel::Param(int index) const {
    LPARAM param = 0;
    GetParam(index, &param);
    return param;
}

bool ListViewModel::GetParam(int index, LPARAM* param) const {
    std::lock_guard<std::mutex> hold(lock_);
    Row* row = RowAt(index);
    if (!row)
        return false;
    *param = row->param;
    return true;
}

UINT ListViewModel::State(int index) const {
    std::lock_guard<std::mutex> hold(lock_);
    Row* row = RowAt(index);
    return row ? row->state : 0;
}

int ListViewModel::InsertColumn(int index, ListViewColumn column) {
    int at;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (index < 0)
            return -1;
        // An index past the end appends: with 3 columns, index 10 inserts at 3, and that real
        // place is what is returned and reported.
        at = std::min(index, static_cast<int>(columns_.size()));
        columns_.insert(columns_.begin() + at, std::move(column));
        ++version_;
    }
    Notify({ListViewChange::Kind::Columns, at, -1});
    return at;
}

bool ListViewModel::DeleteColumn(int index) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (index < 0 || index >= static_cast<int>(columns_.size()))
            return false;
        columns_.erase(columns_.begin() + index);
        ++version_;
    }
    Notify({ListViewChange::Kind::Columns, index, -1});
    return true;
}

bool ListViewModel::GetColumn(int index, ListViewColumn* column) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (index < 0 || index >= static_cast<int>(columns_.size()))
        return false;
    *column = columns_[static_cast<std::size_t>(index)];
    return true;
}

bool ListViewModel::SetColumn(int index, const ListViewColumn& column) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (index < 0 || index >= static_cast<int>(columns_.size()))
            return false;
        columns_[static_cast<std::size_t>(index)] = column;
        ++version_;
    }
    Notify({ListViewChange::Kind::Columns, index, -1});
    return true;
}

int ListViewModel::Insert(int index, std::string text, LPARAM param, UINT state) {
    int at;
    std::shared_ptr<const Observers> observers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (index < 0)
            return -1;
        at = std::min(index, count_);
        auto row = std::make_unique<Row>();
        row->param = param;
        row->state = state;
        row->texts.Set(0, text);
        // Kept because row is moved into the block below, while its block, pos and lookup entry
        // still have to be set.
        Row* raw = row.get();

        std::size_t b, pos;
        if (at == count_) {
            // Appending fills the last block and then starts a new one, so a table built from the end has
            // full blocks.
            if (blocks_.empty() || blocks_.back()->rows.size() >= kBlockMax) {
                blocks_.push_back(std::make_unique<Block>());
                blocks_.back()->index = blocks_.size() - 1;
            }
            b = blocks_.size() - 1;
            pos = blocks_[b]->rows.size();
        } else {
            Row* there = RowAt(at);
            b = there->block->index;
            pos = there->pos;
        }
        Block& block = *blocks_[b];
        block.rows.insert(block.rows.begin() + static_cast<std::ptrdiff_t>(pos), std::move(row));
        raw->block = &block;
        // Each row from the new one to the end of the block has shifted by one place.
        for (std::size_t i = pos; i < block.rows.size(); ++i)
            block.rows[i]->pos = i;
        // Reached only by inserts before the end, since appending starts a new block when the last
        // is full. At 513 rows the first 256 stay and 257 move to a new block right after.
        if (block.rows.size() > kBlockMax) {
            auto tail = std::make_unique<Block>();
            std::size_t half = block.rows.size() / 2;
            for (std::size_t i = half; i < block.rows.size(); ++i) {
                Row* moved = block.rows[i].get();
                moved->block = tail.get();
                moved->pos = i - half;
                tail->rows.push_back(std::move(block.rows[i]));
            }
            // Drops the slots whose rows were moved away, which are null by now.
            block.rows.resize(half);
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(tail));
            Renumber(b + 1);
        }
        // This block's own first is unchanged by its new size, but the blocks after it start
        // later.
        validPrefix_ = std::min(validPrefix_, b + 1);
        ++count_;
        if (paramsIndexed_)
            byParam_.emplace(param, raw);
        ++version_;
        observers = observers_.Current();
    }
    Tell(observers, {ListViewChange::Kind::Inserted, at, -1});
    return at;
}

bool ListViewModel::Delete(int index) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        Row* row = RowAt(index);
        if (!row)
            return false;
        // Has to come before the erase below, which destroys the row.
        ForgetParam(row);
        Block& block = *row->block;
        std::size_t b = block.index, pos = row->pos;
        block.rows.erase(block.rows.begin() + static_cast<std::ptrdiff_t>(pos));
        for (std::size_t i = pos; i < block.rows.size(); ++i)
            block.rows[i]->pos = i;
        validPrefix_ = std::min(validPrefix_, b + 1);
        if (block.rows.empty()) {
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
            // The next block, if there is one, has taken number b.
            Renumber(b);
        } else if (block.rows.size() < kBlockMergeBelow && b > 0 &&
                   blocks_[b - 1]->rows.size() + block.rows.size() <= kBlockMax) {
            // Keep blocks from thinning out after many deletions: fold a small block into the one before it.
            Block& into = *blocks_[b - 1];
            for (auto& moved : block.rows) {
                moved->block = &into;
                moved->pos = into.rows.size();
                into.rows.push_back(std::move(moved));
            }
            // This destroys the block that the reference above names, so nothing may use it from
            // here on.
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
            Renumber(b);
        }
        --count_;
        ++version_;
    }
    Notify({ListViewChange::Kind::Deleted, index, -1});
    return true;
}

void ListViewModel::Clear() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        blocks_.clear();
        byParam_.clear();
        // The count and the valid prefix must fall to 0 with the blocks. Columns, text sources and
        // the extended style stay, and an already built param lookup remains in use, correctly
        // empty.
        count_ = 0;
        validPrefix_ = 0;
        ++version_;
    }
    Notify({ListViewChange::Kind::Cleared, -1, -1});
}

bool ListViewModel::SetText(int index, int subItem, std::string_view text) {
    std::shared_ptr<const Observers> observers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Row* row = RowAt(index);
        // Sub-item 0 is accepted even without columns; with 3 columns, 0 to 2 are accepted.
        if (!row || subItem < 0 || subItem >= std::max<int>(1, static_cast<int>(columns_.size())))
            return false;
        row->texts.Set(static_cast<std::size_t>(subItem), text);
        ++version_;
        observers = observers_.Current();
    }
    Tell(observers, {ListViewChange::Kind::Text, index, subItem});
    return true;
}

int ListViewModel::CopyText(int index, int subItem, char* buffer, int max) const {
    if (!buffer || max <= 0)
        return 0;
    std::lock_guard<std::mutex> hold(lock_);
    Row* row = RowAt(index);
    // Done before the row is checked, so a missing row leaves an empty string rather than old
    // buffer contents.
    buffer[0] = '\0';
    if (!row)
        return 0;
    char scratch[kSourceTextMax];
    std::string_view text = TextOf(*row, subItem, scratch);
    // One char is reserved for the terminator: with max 5, a text of 6 chars is cut to 4, and 4 is
    // returned.
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(max - 1));
    if (n) // an empty view may have no data at all
        std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

bool ListViewModel::SetParam(int index, LPARAM param) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        Row* row = RowAt(index);
        if (!row)
            return false;
        // The old entry is removed under the old param, then the row is entered under the new one;
        // the other order would leave a stale entry behind.
        ForgetParam(row);
        row->param = param;
        if (paramsIndexed_)
            byParam_.emplace(param, row);
        ++version_;
    }
    Notify({ListViewChange::Kind::Param, index, -1});
    return true;
}

bool ListViewModel::SetState(int index, UINT state, UINT mask) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (index == -1) { // every row, as LVM_SETITEMSTATE does with -1
            for (auto& block : blocks_)
                for (auto& row : block->rows)
                    row->state = (row->state & ~mask) | (state & mask);
        } else {
            Row* row = RowAt(index);
            if (!row)
                return false;
            // Only bits in mask change: state 3 with mask 2 and new state 0 becomes 1.
            row->state = (row->state & ~mask) | (state & mask);
        }
        ++version_;
    }
    Notify({ListViewChange::Kind::State, index, -1});
    return true;
}

// The lookup gives matches in no index order, so all are examined for the lowest index after start
// and the lowest overall. With matches at 2, 5 and 9, start 5 gives 9, and start 9 gives 2 with
// wrap or -1 without.
int ListViewModel::FindParam(int start, LPARAM param, bool wrap) const {
    std::lock_guard<std::mutex> hold(lock_);
    IndexParams();
    auto [from, to] = byParam_.equal_range(param);
    int after = -1, first = -1;
    for (auto it = from; it != to; ++it) {
        int i = IndexOf(it->second);
        if (i > start && (after < 0 || i < after))
            after = i;
        if (first < 0 || i < first)
            first = i;
    }
    return after >= 0 ? after : (wrap ? first : -1);
}

int ListViewModel::FindText(int start, std::string_view text, bool partial, bool wrap) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto matches = [&](const Row& row) {
        std::string_view t = row.texts[0];
        return partial ? t.size() >= text.size() && EqualNoCase(t.substr(0, text.size()), text)
                       : EqualNoCase(t, text);
    };
    int from = std::max(start + 1, 0);
    for (int i = from; i < count_; ++i)
        if (matches(*RowAt(i)))
            return i;
    // The second pass ends with start itself: with 10 rows and start 7 the order is 8, 9, then 0
    // to 7. The min keeps a start beyond the end within the rows.
    if (wrap)
        for (int i = 0; i < std::min(from, count_); ++i)
            if (matches(*RowAt(i)))
                return i;
    return -1;
}

// A row must have all bits of mask. A mask of 0 therefore matches every row, unlike in
// CountWithState, where it counts none.
int ListViewModel::NextWithState(int start, UINT mask) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (int i = std::max(start + 1, 0); i < count_; ++i)
        if ((RowAt(i)->state & mask) == mask)
            return i;
    return -1;
}

int ListViewModel::CountWithState(UINT mask) const {
    std::lock_guard<std::mutex> hold(lock_);
    int n = 0;
    for (auto& block : blocks_)
        for (auto& row : block->rows)
            if (mask && (row->state & mask) == mask)
                ++n;
    return n;
}

DWORD ListViewModel::SetExtendedStyle(DWORD mask, DWORD style) {
    DWORD old;
    {
        std::lock_guard<std::mutex> hold(lock_);
        old = extendedStyle_;
        // A mask of 0 means all bits. From 0x20, style 0x1 gives 0x1 with mask 0 but 0x21 with
        // mask 0x1.
        if (mask == 0)
            mask = 0xFFFFFFFFu;
        extendedStyle_ = (extendedStyle_ & ~mask) | (style & mask);
        ++version_;
    }
    Notify({ListViewChange::Kind::Style, -1, -1});
    return old;
}

// A negative subItem removes every source, and an empty source removes the one for subItem. An
// existing source is removed before a new one is added, so a sub-item has at most one.
void ListViewModel::SetTextSource(int subItem, TextSource source) {
    std::shared_ptr<const Observers> observers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = sources_.begin(); it != sources_.end();) {
            if (subItem >= 0 && it->first != subItem) {
                ++it;
                continue;
            }
            // The texts as they stand stay the rows' own.
            char scratch[kSourceTextMax];
            for (auto& block : blocks_)
                for (auto& row : block->rows)
                    row->texts.Set(static_cast<std::size_t>(it->first), TextOf(*row, it->first, scratch));
            // Erased only after the loop above, because TextOf finds the text through this very
            // entry.
            it = sources_.erase(it);
        }
        if (subItem >= 0 && source)
            sources_.emplace_back(subItem, std::move(source));
        ++version_;
        observers = observers_.Current();
    }
    Tell(observers, {ListViewChange::Kind::Text, -1, subItem});
}

// For when a source would now give different texts: the model stores none of them, so it can only
// raise the version and report row -1, meaning all rows.
void ListViewModel::TextsChanged(int subItem) {
    std::shared_ptr<const Observers> observers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++version_;
        observers = observers_.Current();
    }
    Tell(observers, {ListViewChange::Kind::Text, -1, subItem});
}

// Only announces the end; rows and version are left as they are.
void ListViewModel::NotifyDestroyed() {
    Notify({ListViewChange::Kind::Destroyed, -1, -1});
}

} // namespace platform
