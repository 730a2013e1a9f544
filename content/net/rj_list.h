// Collections of the internet library: CRJList<T>, a doubly linked list addressed by position,
// and CRJMap<K,V>, a key-to-value map of two such lists kept in step. Both are unsorted: positions
// count from 0 in insertion order and every lookup walks from the first element, which suits the
// few sockets, handles, form fields, downloads and temporary files they hold.
//
// Items are held by value: a list of CPZStr holds shared string copies; a list of pointers holds
// the pointers only and never frees what they point to, so its owner releases those first.
// Out-of-range positions read the default item (the empty value until SetDefaultItem) and change
// nothing. Copying a collection copies its nodes; assigning one to itself changes nothing.
// Neither template locks: a collection belongs to one object and the thread that calls it.
#pragma once

#include <cassert>
#include <new>

template <class T>
class CRJList {
  public:
    CRJList() { linkEmpty(); }
    CRJList(const CRJList &other) : CRJList() { append(other); }
    virtual ~CRJList() { freeNodes(); }

    // Frees every node; the default item goes back to the empty value.
    virtual void Clear() {
        freeNodes();
        linkEmpty();
        default_ = T();
    }
    virtual int Count() { return count_; }
    virtual T &GetItem(int index) {
        Node *n = nodeAt(index);
        return n != nullptr ? n->item : default_;
    }
    virtual void SetItem(int index, const T &item) {
        if (Node *n = nodeAt(index)) n->item = item;
    }
    virtual T &GetDefaultItem() { return default_; }
    virtual void SetDefaultItem(const T &item) { default_ = item; }
    // Appends the item; the new count (unchanged when no node can be made).
    virtual int Add(const T &item) {
        Node *n = new (std::nothrow) Node{tail_.prev, &tail_, item};
        if (n == nullptr) return count_;
        tail_.prev->next = n;
        tail_.prev = n;
        ++count_;
        assert(Check());
        return count_;
    }
    virtual int IndexOf(const T &item) {
        int i = 0;
        for (Node *n = head_.next; n != &tail_; n = n->next, ++i) {
            if (n->item == item) return i;
        }
        return -1;
    }
    virtual void Delete(int index) {
        Node *n = nodeAt(index);
        if (n == nullptr) return;
        n->prev->next = n->next;
        n->next->prev = n->prev;
        delete n;
        --count_;
        assert(Check());
    }
    virtual int Remove(const T &item) {
        int i = IndexOf(item);
        if (i >= 0) Delete(i);
        return i;
    }
    // The other list's items in its order; the default item is not copied and is empty.
    virtual CRJList &operator=(const CRJList &other) {
        if (&other == this) return *this;
        Clear();
        append(other);
        return *this;
    }

    // The invariant: the links run both ways from head to tail over exactly count_ nodes.
    bool Check() const {
        if (head_.prev != nullptr || tail_.next != nullptr) return false;
        int n = 0;
        for (const Node *p = &head_; p != &tail_; p = p->next, ++n) {
            if (p->next == nullptr || p->next->prev != p) return false;
        }
        return n - 1 == count_;
    }

  private:
    struct Node {
        Node *prev;
        Node *next;
        T item;
    };

    void linkEmpty() {
        head_.prev = nullptr;
        head_.next = &tail_;
        tail_.prev = &head_;
        tail_.next = nullptr;
        count_ = 0;
    }
    void freeNodes() {
        Node *n = head_.next;
        while (n != &tail_) {
            Node *next = n->next;
            delete n;
            n = next;
        }
    }
    void append(const CRJList &other) {
        for (const Node *n = other.head_.next; n != &other.tail_; n = n->next) Add(n->item);
    }
    Node *nodeAt(int index) {
        if (index < 0 || index >= count_) return nullptr;
        Node *n = head_.next;
        while (index-- > 0) n = n->next;
        return n;
    }

    Node head_{};
    Node tail_{};
    int count_ = 0;
    T default_{};
};

template <class K, class V>
class CRJMap {
  public:
    CRJMap() = default;
    CRJMap(const CRJMap &other) = default;
    virtual ~CRJMap() = default;

    virtual void Clear() {
        keys_.Clear();
        values_.Clear();
    }
    virtual int Count() { return keys_.Count(); }
    virtual K &GetLeft(int index) { return keys_.GetItem(index); }
    virtual V &GetRight(int index) { return values_.GetItem(index); }
    virtual K &GetDefaultLeft() { return keys_.GetDefaultItem(); }
    virtual void SetDefaultLeft(const K &key) { keys_.SetDefaultItem(key); }
    virtual V &GetDefaultRight() { return values_.GetDefaultItem(); }
    virtual void SetDefaultRight(const V &value) { values_.SetDefaultItem(value); }
    virtual V &RightOf(const K &key) { return values_.GetItem(keys_.IndexOf(key)); }
    // Replaces the value of a present key, else appends the pair (nothing when either node
    // cannot be made, so that the lists stay in step).
    virtual void Set(const K &key, const V &value) {
        int i = keys_.IndexOf(key);
        if (i >= 0) {
            keys_.SetItem(i, key);
            values_.SetItem(i, value);
            return;
        }
        int before = keys_.Count();
        if (keys_.Add(key) == before) return;
        if (values_.Add(value) == before) keys_.Delete(before);
    }
    virtual int IndexOf(const K &key) { return keys_.IndexOf(key); }
    virtual void Delete(int index) {
        if (index < 0) return;
        keys_.Delete(index);
        values_.Delete(index);
    }
    virtual int Remove(const K &key) {
        int i = keys_.IndexOf(key);
        if (i >= 0) Delete(i);
        return i;
    }
    virtual CRJMap &operator=(const CRJMap &other) {
        if (&other == this) return *this;
        Clear();
        keys_ = other.keys_;
        values_ = other.values_;
        return *this;
    }

  private:
    CRJList<K> keys_;
    CRJList<V> values_;
};
