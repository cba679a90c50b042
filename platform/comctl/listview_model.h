// What a list view holds, apart from its window: columns and rows. The control's window procedure changes it
// on the owning thread; a screen reads it from any thread and hears of every change through an observer.
#pragma once

#include "platform/comctl/observer_list.h"
#include "platform/kernel/win_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

struct ListViewColumn {
    std::string text;
    int width = 0;
    int format = 0;  // LVCFMT_*
    int subItem = 0; // which sub-item's texts the column shows
};

struct ListViewChange {
    enum class Kind {
        Inserted,  // row `index` is new; rows after it moved down by one
        Deleted,   // row `index` is gone; rows after it moved up by one
        Cleared,   // every row is gone
        Text,      // the text of `subItem` in row `index` (-1: in any rows)
        Param,     // the item data of row `index`
        State,     // the state bits of row `index`
        Columns,   // columns were inserted, deleted or changed
        Style,     // the extended style
        Destroyed, // the window is gone; the model stays readable for who holds it
    };
    Kind kind;
    int index = -1;
    int subItem = -1;
};

class ListViewModel {
public:
    using Observer = std::function<void(const ListViewChange&)>;

    ListViewModel();
    ~ListViewModel();
    ListViewModel(const ListViewModel&) = delete;
    ListViewModel& operator=(const ListViewModel&) = delete;

    // Reading; any thread.
    int Count() const;
    std::vector<ListViewColumn> Columns() const;
    // The texts of rows [first, first + count), each as many sub-items as it has texts for.
    std::vector<std::vector<std::string>> Rows(int first, int count) const;
    // The same rows without copies: `cell` is given sub-items 0 to subItems - 1 of each row in turn (empty
    // past the texts a row has). It runs under the model's lock and must not call the model.
    void ReadRows(int first, int count, int subItems,
                  const std::function<void(int subItem, std::string_view text)>& cell) const;
    std::string Text(int index, int subItem) const;
    // One sub-item's text of every row, in list order (what a view sorts by).
    std::vector<std::string> ColumnTexts(int subItem) const;
    // The state bits of every row, in list order.
    std::vector<UINT> States() const;
    LPARAM Param(int index) const;
    UINT State(int index) const;
    DWORD ExtendedStyle() const;
    // Changes made so far; a reader can tell whether what it drew is current.
    std::uint64_t Version() const;

    // Observers run on the owning thread right after each change, outside the model's lock, so they may read.
    int AddObserver(Observer observer);
    void RemoveObserver(int id);

    // Changing; the owning thread (the window procedure). Indices out of range fail as the messages do.
    int InsertColumn(int index, ListViewColumn column);
    bool DeleteColumn(int index);
    bool GetColumn(int index, ListViewColumn* column) const;
    // The column that shows `subItem`, or -1 (optional columns may stand anywhere).
    int ColumnOfSubItem(int subItem) const;
    bool SetColumn(int index, const ListViewColumn& column);
    int ColumnCount() const;

    int Insert(int index, std::string text, LPARAM param, UINT state);
    bool Delete(int index);
    void Clear();
    bool SetText(int index, int subItem, std::string_view text);
    // Copies the text as LVM_GETITEMTEXT does: at most max - 1 characters and a terminator; returns the
    // count.
    int CopyText(int index, int subItem, char* buffer, int max) const;
    // A sub-item whose texts are made when read, from each row's item data, rather than kept: its owner
    // keeps the values (they may change on any packet of a busy table) and says with TextsChanged that some
    // did, instead of setting a text per row. The source runs under the model's lock on the reading thread,
    // so what it reads must stay valid while the row is in the model and be safe to read from any thread.
    // It writes at most `size` characters, no terminator, and returns how many. Null: the sub-item's texts
    // (every sourced sub-item's, with -1) are kept again, starting from what the source last gave. A few
    // sub-items may have sources; each is looked for on every read.
    using TextSource = std::function<std::size_t(LPARAM param, char* out, std::size_t size)>;
    static constexpr std::size_t kSourceTextMax = 64;
    void SetTextSource(int subItem, TextSource source);
    void TextsChanged(int subItem);
    bool SetParam(int index, LPARAM param);
    bool SetState(int index, UINT state, UINT mask);
    bool GetParam(int index, LPARAM* param) const;
    // First row after `start` (-1: from the top) whose item data is `param`; wraps to the top when asked.
    int FindParam(int start, LPARAM param, bool wrap) const;
    // First row after `start` whose text starts with (partial) or equals `text`, ignoring case.
    int FindText(int start, std::string_view text, bool partial, bool wrap) const;
    // Next row after `start` whose state has every bit of `mask` (0: the next row).
    int NextWithState(int start, UINT mask) const;
    int CountWithState(UINT mask) const;
    DWORD SetExtendedStyle(DWORD mask, DWORD style);
    void NotifyDestroyed();

private:
    struct Row;
    struct Block;

    Row* RowAt(int index) const; // requires lock_
    // Calls visit(row) for rows [first, first + count) in list order; requires lock_.
    template <typename Visit> void ForRows(int first, int count, Visit visit) const;
    // A row's text of a sub-item, from the source when it has one; requires lock_.
    std::string_view TextOf(const Row& row, int subItem, char (&scratch)[kSourceTextMax]) const;
    int IndexOf(const Row* row) const; // requires lock_
    void EnsurePrefix(std::size_t upTo) const;
    void Renumber(std::size_t fromBlock);
    using Observers = ObserverList<ListViewChange>::Entries;
    void Notify(const ListViewChange& change);
    // The observers taken under the lock of the change they hear of (the busiest changes take them there
    // rather than locking again).
    static void Tell(const std::shared_ptr<const Observers>& observers, const ListViewChange& change) {
        ObserverList<ListViewChange>::Tell(observers, change);
    }
    void ForgetParam(Row* row);
    void IndexParams() const; // requires lock_

    mutable std::mutex lock_;
    std::vector<ListViewColumn> columns_;
    std::vector<std::unique_ptr<Block>> blocks_;
    mutable std::size_t validPrefix_ = 0; // blocks below this know their first row's index
    int count_ = 0;
    // Built on the first search by item data and kept from then on: tables that are never searched that way
    // pay nothing per row for it.
    mutable std::unordered_multimap<LPARAM, Row*> byParam_;
    mutable bool paramsIndexed_ = false;
    DWORD extendedStyle_ = 0;
    std::vector<std::pair<int, TextSource>> sources_;
    std::uint64_t version_ = 0;
    ObserverList<ListViewChange> observers_;
};

// The model of a list view window, or null when the window is not a list view. The model outlives the window
// for whoever holds it (its last change is Destroyed).
std::shared_ptr<ListViewModel> ListViewOf(HWND hwnd);

} // namespace platform
