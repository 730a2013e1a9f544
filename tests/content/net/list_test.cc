// Tests of the internet library's list and map templates: positions and defaults, deletes and
// removes, assignment (including to itself) and copies, string lists holding shared payloads, and
// pointer lists that never free their pointees.
#include "content/net/rj_list.h"

#include <string>

#include <gtest/gtest.h>

#include "content/base/pz_str.h"

namespace {

// Exercises the list and map templates through string and pointer elements. The helpers flatten a
// container into one text, such as "a,B,a,", so a single comparison covers content, order and
// count. The edit tables run in sequence on one container, each row starting from what the row
// before it left, so rows can't be reordered or dropped alone. Reference counts on the string
// payload show when elements are taken and released, and a destruction counter shows that pointees
// are left alone.
std::string items(CRJList<CPZStr> &l) {
    std::string out;
    for (int i = 0; i < l.Count(); ++i) out += std::string(l.GetItem(i).const_ptr()) + ",";
    return out;
}

// Writes each pair as "left=right," in position order, so a replaced value that moved its pair
// would show.
std::string pairs(CRJMap<CPZStr, CPZStr> &m) {
    std::string out;
    for (int i = 0; i < m.Count(); ++i) {
        out += std::string(m.GetLeft(i).const_ptr()) + "=" + m.GetRight(i).const_ptr() + ",";
    }
    return out;
}

CRJList<CPZStr> listOf(std::initializer_list<const char *> texts) {
    CRJList<CPZStr> l;
    for (const char *t : texts) l.Add(CPZStr(t));
    return l;
}

TEST(RJList, PositionsDefaultsAndEdits) {
    CRJList<CPZStr> l;
    // On an empty list a search gives -1, and any position gives the default item, which starts as
    // the empty string.
    EXPECT_EQ(l.IndexOf(CPZStr("a")), -1);
    EXPECT_EQ(l.GetItem(-1), "");
    EXPECT_EQ(l.GetItem(0), "");
    // Add returns the new count, not the position: the first item answers 1 but sits at 0.
    EXPECT_EQ(l.Add(CPZStr("a")), 1);
    EXPECT_EQ(l.Add(CPZStr("b")), 2);
    EXPECT_EQ(l.Add(CPZStr("a")), 3);
    EXPECT_TRUE(l.Check());
    EXPECT_EQ(l.IndexOf(CPZStr("a")), 0);
    EXPECT_EQ(l.IndexOf(CPZStr("A")), -1);  // case-sensitive
    l.SetDefaultItem(CPZStr("none"));
    // Position 3 equals Count, one past the last item, so it gets the default just as a negative
    // position does.
    EXPECT_EQ(l.GetItem(3), "none");
    EXPECT_EQ(l.GetItem(-5), "none");

    // Positions outside 0 to Count - 1 leave the list unchanged: SetItem at Count doesn't append.
    // Remove returns the position the item had, or -1, and takes only the first match, so "a,B,a,"
    // becomes "B,a,".
    struct Edit {
        const char *what;
        void (*apply)(CRJList<CPZStr> &);
        const char *after;
    } edits[] = {
        {"SetItem in range", [](CRJList<CPZStr> &x) { x.SetItem(1, CPZStr("B")); }, "a,B,a,"},
        {"SetItem at Count", [](CRJList<CPZStr> &x) { x.SetItem(3, CPZStr("z")); }, "a,B,a,"},
        {"Delete at Count", [](CRJList<CPZStr> &x) { x.Delete(3); }, "a,B,a,"},
        {"Delete -1", [](CRJList<CPZStr> &x) { x.Delete(-1); }, "a,B,a,"},
        {"Remove absent", [](CRJList<CPZStr> &x) { EXPECT_EQ(x.Remove(CPZStr("q")), -1); },
         "a,B,a,"},
        {"Remove the first equal", [](CRJList<CPZStr> &x) { EXPECT_EQ(x.Remove(CPZStr("a")), 0); },
         "B,a,"},
        {"Delete the last", [](CRJList<CPZStr> &x) { x.Delete(1); }, "B,"},
        {"Add after deletes", [](CRJList<CPZStr> &x) { EXPECT_EQ(x.Add(CPZStr("c")), 2); }, "B,c,"},
    };
    for (const Edit &e : edits) {
        e.apply(l);
        EXPECT_EQ(items(l), e.after) << e.what;
        EXPECT_TRUE(l.Check()) << e.what;
    }
    // Clear drops the default item along with the items, so "none" is gone too.
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.GetDefaultItem(), "");  // back to the empty value
    EXPECT_TRUE(l.Check());
}

TEST(RJList, AssignmentAndCopies) {
    CRJList<CPZStr> src = listOf({"x", "y", "z"});
    src.SetDefaultItem(CPZStr("dflt"));
    CRJList<CPZStr> dst = listOf({"old"});
    dst.SetDefaultItem(CPZStr("mine"));
    // The old item is replaced, not appended to, and dst loses its own default without gaining
    // that of src.
    dst = src;
    EXPECT_EQ(items(dst), "x,y,z,");
    EXPECT_EQ(dst.GetDefaultItem(), "");  // not copied, and reset by the clear
    // A second name for dst, so source and target are one object; an assignment that cleared the
    // target first would lose the items here.
    const CRJList<CPZStr> &self = dst;
    dst = self;  // itself: nothing changes
    EXPECT_EQ(items(dst), "x,y,z,");
    CRJList<CPZStr> copy(src);  // own nodes, shared string payloads
    copy.Delete(0);
    EXPECT_EQ(items(src), "x,y,z,");
    EXPECT_EQ(items(copy), "y,z,");
    // Deleting "x" moved "y" to position 0 of the copy; it still shares its payload with position
    // 1 of src.
    EXPECT_EQ(copy.GetItem(0).payload(), src.GetItem(1).payload());
}

TEST(RJList, StringItemsAreSharedCopies) {
    CPZStr s("payload");
    // A raw pointer that s keeps valid for the whole test, so the count can be read even after the
    // list is gone.
    PZREFSTR *p = s.payload();
    {
        CRJList<CPZStr> l;
        l.Add(s);
        l.Add(s);
        // One reference for s and one for each of the two items; adding the same string twice
        // makes two items but no new payload.
        EXPECT_EQ(p->refCount, 3);
        l.Delete(0);
        EXPECT_EQ(p->refCount, 2);
        l.Add(s);
        l.Clear();
        // The second Add had brought the count back to 3; Clear releases both items and leaves s.
        EXPECT_EQ(p->refCount, 1);
        l.Add(s);
        l.SetDefaultItem(s);
        // The default item holds a reference of its own: s, one item and the default make 3.
        EXPECT_EQ(p->refCount, 3);
    }
    EXPECT_EQ(p->refCount, 1);  // destruction released the item and the default
}

// A pointee that counts its destructions.
struct Counted {
    // Shared by all instances, so it also catches a destruction made through a pointer held in a
    // list.
    static int destroyed;
    ~Counted() { ++destroyed; }
};
int Counted::destroyed = 0;

TEST(RJList, PointerListsNeverFreeTheirPointees) {
    // Both live on the stack and outlast the list, so a delete by the list would be invalid as
    // well as counted.
    Counted a, b;
    {
        CRJList<Counted *> l;
        EXPECT_EQ(l.GetItem(0), nullptr);
        l.Add(&a);
        l.Add(&b);
        l.Add(&a);
        EXPECT_EQ(l.IndexOf(&b), 1);
        // Pointers are compared by address. Removing the first &a turns a, b, a into b, a, so the
        // other &a is now at position 1.
        EXPECT_EQ(l.Remove(&a), 0);
        EXPECT_EQ(l.IndexOf(&a), 1);
        l.Delete(0);
        l.Clear();
        // Left in the list on purpose, so that the list's destructor is covered as well as Remove,
        // Delete and Clear.
        l.Add(&b);
    }
    // Checked while a and b are still in scope; their own destructors raise the counter only
    // later.
    EXPECT_EQ(Counted::destroyed, 0);
}

TEST(RJMap, SetRightOfRemove) {
    CRJMap<CPZStr, CPZStr> m;
    EXPECT_EQ(m.RightOf(CPZStr("k")), "");
    m.SetDefaultRight(CPZStr("?"));
    m.SetDefaultLeft(CPZStr("!"));
    // Setting an existing key replaces its value in place, so "a" stays first. Remove takes a key
    // and returns the position it had, while Delete takes a position and ignores one out of range,
    // such as 2 when two pairs are left.
    struct Step {
        const char *what;
        void (*apply)(CRJMap<CPZStr, CPZStr> &);
        const char *after;
    } steps[] = {
        {"set a", [](CRJMap<CPZStr, CPZStr> &x) { x.Set(CPZStr("a"), CPZStr("1")); }, "a=1,"},
        {"set b", [](CRJMap<CPZStr, CPZStr> &x) { x.Set(CPZStr("b"), CPZStr("2")); }, "a=1,b=2,"},
        {"set c", [](CRJMap<CPZStr, CPZStr> &x) { x.Set(CPZStr("c"), CPZStr("3")); },
         "a=1,b=2,c=3,"},
        {"replace a", [](CRJMap<CPZStr, CPZStr> &x) { x.Set(CPZStr("a"), CPZStr("9")); },
         "a=9,b=2,c=3,"},
        {"remove absent", [](CRJMap<CPZStr, CPZStr> &x) { EXPECT_EQ(x.Remove(CPZStr("q")), -1); },
         "a=9,b=2,c=3,"},
        {"remove b", [](CRJMap<CPZStr, CPZStr> &x) { EXPECT_EQ(x.Remove(CPZStr("b")), 1); },
         "a=9,c=3,"},
        {"delete -1", [](CRJMap<CPZStr, CPZStr> &x) { x.Delete(-1); }, "a=9,c=3,"},
        {"delete at count", [](CRJMap<CPZStr, CPZStr> &x) { x.Delete(2); }, "a=9,c=3,"},
    };
    for (const Step &s : steps) {
        s.apply(m);
        EXPECT_EQ(pairs(m), s.after) << s.what;
    }
    // "c" moved from position 2 to 1 when "b" was removed.
    EXPECT_EQ(m.IndexOf(CPZStr("c")), 1);
    EXPECT_EQ(m.RightOf(CPZStr("c")), "3");
    // A missing key gives the default right value, the same as a position out of range does in
    // GetRight.
    EXPECT_EQ(m.RightOf(CPZStr("b")), "?");
    EXPECT_EQ(m.GetLeft(5), "!");
    EXPECT_EQ(m.GetRight(-1), "?");
    EXPECT_EQ(m.GetDefaultLeft(), "!");
    EXPECT_EQ(m.GetDefaultRight(), "?");

    CRJMap<CPZStr, CPZStr> other;
    other.Set(CPZStr("z"), CPZStr("0"));
    // Replaces the pair z=0, and the default "?" of m doesn't come along.
    other = m;
    EXPECT_EQ(pairs(other), "a=9,c=3,");
    EXPECT_EQ(other.GetDefaultRight(), "");
    const CRJMap<CPZStr, CPZStr> &same = other;
    other = same;
    EXPECT_EQ(pairs(other), "a=9,c=3,");
    CRJMap<CPZStr, CPZStr> copy(m);
    // The copy has its own pairs, so removing one from it leaves m as it was.
    copy.Remove(CPZStr("a"));
    EXPECT_EQ(pairs(m), "a=9,c=3,");
    EXPECT_EQ(pairs(copy), "c=3,");
    m.Clear();
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.GetDefaultRight(), "");
}

TEST(RJMap, PointerValues) {
    // Locals again: the map stores only their addresses and must not free them.
    int x = 1, y = 2;
    CRJMap<CPZStr, int *> m;
    EXPECT_EQ(m.RightOf(CPZStr("u")), nullptr);
    m.Set(CPZStr("u"), &x);
    m.Set(CPZStr("v"), &y);
    // The key exists, so its pointer is swapped from &x to &y and the count stays at 2; both keys
    // now lead to the same int.
    m.Set(CPZStr("u"), &y);
    EXPECT_EQ(m.Count(), 2);
    EXPECT_EQ(m.RightOf(CPZStr("u")), &y);
    EXPECT_EQ(m.Remove(CPZStr("u")), 0);
    // With "u" gone from position 0, "v" moves up to take its place.
    EXPECT_EQ(m.GetLeft(0), "v");
}

}  // namespace
