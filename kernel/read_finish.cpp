// The finishing steps of a read: unwrapping, attribute inheritance and flattening.
#include "kernel/errors.h"
#include "kernel/geom_object.h"
#include "kernel/text_reader.h"

#include <cstring>
#include <vector>

namespace {

bool g_flatten = true;

const AttrId &AnimationId() {
  static const AttrId id = AttrNameId("animation");
  return id;
}
const AttrId &InvisibleId() {
  static const AttrId id = AttrNameId("invisible");
  return id;
}

bool IsReverseAnim(const GeomObject *o) {
  return o && o->kind == ObjKind::Matrix && o->name && strcmp(o->name, "_RVRSANIM") == 0;
}

// Takes the item at index out of a list: the slot is cleared and the list's reference
// dropped. Returns the item.
GeomObject *TakeItem(GeomObject *list, int index) {
  GeomObject *item = list->u.list.items[index];
  list->u.list.items[index] = nullptr;
  if (item) item->refCount--;
  return item;
}

// The "AnimAttrs" list carried below an object: the inherited items followed by the
// object's own animation (a List contributes its items, anything else a copy of itself),
// with leading "_RVRSANIM" matrices combined into one in front.
GeomObject *AccumulateAnimation(const GeomObject *inherited, const GeomObject *own) {
  std::vector<const GeomObject *> items;
  GeomMatrix reverse;
  bool hasReverse = false;
  auto add = [&](const GeomObject *src) {
    int n = src->kind == ObjKind::List ? ListLength(src) : 1;
    for (int i = 0; i < n; ++i) {
      const GeomObject *item = src->kind == ObjKind::List ? src->u.list.items[i] : src;
      if (i == 0 && IsReverseAnim(item)) {
        if (hasReverse)
          MatMultiply(reverse, item->u.mat, reverse);
        else
          MatCopy(item->u.mat, reverse);
        hasReverse = true;
        continue;
      }
      items.push_back(item);
    }
  };
  if (inherited) add(inherited);
  add(own);
  GeomObject *acc = NewListObject("AnimAttrs");
  int n = 0;
  if (hasReverse) ListSetItem(acc, n++, NewMatrixObject("_RVRSANIM", reverse));
  for (const GeomObject *item : items) ListSetItem(acc, n++, CopyObject(nullptr, item, true));
  return acc;
}

// Appends copies of the visible attributes of `from` to *list, except those whose names
// *list already holds (and, for a list's own attributes, "animation" and "invisible",
// which stay with the list).
void AppendCopies(Attribute **list, const Attribute *from, bool ownOfList) {
  Attribute **tail = list;
  while (*tail) tail = &(*tail)->next;
  for (const Attribute *a = FirstVisibleAttr(from); a; a = NextVisibleAttr(a)) {
    if (ownOfList && (a->name == AnimationId() || a->name == InvisibleId())) continue;
    if (FindAttrById(*list, a->name)) continue;
    if (Attribute *c = CopyOneAttr(a)) {
      *tail = c;
      tail = &c->next;
    }
  }
}

// A list being walked by Inherit: the attributes its items inherit and the animation
// list carried below it.
struct InheritFrame {
  GeomObject *list;
  Attribute *inherited;   // owned
  const GeomObject *anim; // the accumulated animation list, or null
  GeomObject *ownAnim;    // owned when this list added an animation of its own
  int next, count;
};

// Copies the inherited attributes onto the leaves of the hierarchy (nearer ancestors
// first; an object's own attributes win) and hands every leaf the animation list
// accumulated above it. Walks with an explicit stack: hierarchies are as deep as files
// make them.
void Inherit(GeomObject *root) {
  std::vector<InheritFrame> stack;
  auto visit = [&stack](GeomObject *obj, const Attribute *inherited, const GeomObject *anim) {
    GeomObject *ownAnim = nullptr;
    if (const Attribute *a = FindAttrById(obj->attrs, AnimationId());
        a && a->kind == AttrKind::Object && a->value.obj) {
      ownAnim = AccumulateAnimation(anim, a->value.obj);
      anim = ownAnim;
    }
    if (obj->kind == ObjKind::List) {
      // This list's own attributes first, then the inherited ones it does not override.
      Attribute *mine = nullptr;
      AppendCopies(&mine, obj->attrs, true);
      AppendCopies(&mine, inherited, false);
      stack.push_back({obj, mine, anim, ownAnim, 0, ListLength(obj)});
      return;
    }
    AppendCopies(&obj->attrs, inherited, false);
    if (anim) SetObjAttrById(&obj->attrs, AnimationId(), CopyObject(nullptr, anim, true));
    FreeObject(ownAnim);
  };
  visit(root, nullptr, nullptr);
  while (!stack.empty()) {
    InheritFrame &top = stack.back();
    if (top.next < top.count) {
      GeomObject *item = top.list->u.list.items[top.next++];
      const Attribute *inherited = top.inherited;
      const GeomObject *anim = top.anim;
      visit(item, inherited, anim); // may grow the stack
      continue;
    }
    FreeAttrs(&top.inherited);
    RemoveAttrById(&top.list->attrs, AnimationId());
    FreeObject(top.ownAnim);
    stack.pop_back();
  }
}

// Dissolves a list into the next-linked chain of its leaves, depth first, releasing the
// list records (an explicit stack, as for Inherit).
GeomObject *Flatten(GeomObject *root) {
  GeomObject *head = nullptr, *tail = nullptr;
  struct Frame {
    GeomObject *list;
    int next, count;
  };
  std::vector<Frame> stack{{root, 0, ListLength(root)}};
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (top.next >= top.count) {
      FreeObject(top.list); // its items have all been taken out
      stack.pop_back();
      continue;
    }
    GeomObject *item = TakeItem(top.list, top.next++);
    if (item->refCount > 0) {
      // Held by another list as well: that holder keeps it, the chain gets a copy.
      item = CopyObject(nullptr, item, true);
      item->next = nullptr;
    }
    if (item->kind == ObjKind::List) {
      stack.push_back({item, 0, ListLength(item)});
      continue;
    }
    if (item->next || item == tail) continue; // already part of a chain
    if (tail)
      tail->next = item;
    else
      head = item;
    tail = item;
  }
  return head;
}

} // namespace

bool SetFlattenObjects(bool on) {
  bool old = g_flatten;
  g_flatten = on;
  return old;
}

bool FlattenObjects() { return g_flatten; }

GeomObject *UnwrapReadResult(GeomObject *result, bool reportEmpty) {
  if (!result) return nullptr;
  if (result->kind == ObjKind::List) {
    int n = ListLength(result);
    if (n == 0) {
      if (reportEmpty) PrsrReportError(PRSR_ERR_EMPTY_FILE);
      FreeObject(result);
      return nullptr;
    }
    if (n == 1) {
      GeomObject *item = TakeItem(result, 0);
      FreeObject(result);
      if (item->refCount > 0) {
        item = CopyObject(nullptr, item, true);
        item->next = nullptr;
      }
      return item;
    }
    return result;
  }
  if (result->kind == ObjKind::Undef) {
    FreeObject(result);
    return nullptr;
  }
  return result;
}

GeomObject *FinishReadObjects(GeomObject *result) {
  GeomObject *head = nullptr, *tail = nullptr;
  while (result) {
    GeomObject *next = result->next;
    result->next = nullptr;
    GeomObject *obj = UnwrapReadResult(result, true);
    if (obj) {
      Inherit(obj);
      if (g_flatten && obj->kind == ObjKind::List) {
        obj = Flatten(obj);
        if (!obj) PrsrReportError(PRSR_ERR_EMPTY_FILE);
      }
    }
    if (obj) {
      if (tail)
        tail->next = obj;
      else
        head = obj;
      tail = obj;
      while (tail->next) tail = tail->next;
    }
    result = next;
  }
  return head;
}
