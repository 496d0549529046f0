// Wavefront OBJ files through the tinyobjloader library.
#include "kernel/obj_reader.h"

#include "kernel/cnum.h"
#include "kernel/data_stream.h"
#include "kernel/errors.h"
#include "kernel/geom_object.h"
#include "kernel/log.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Upper-cases ASCII letters and turns control characters, blanks, brackets and double quotes into
// underscores: "my part[1]" becomes "MY_PART_1_". An empty shape name stays empty, and
// NewShapeObject then leaves the object unnamed.
std::string ObjectName(const std::string &shape) {
  std::string name;
  for (char c : shape) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    name += (static_cast<unsigned char>(c) <= ' ' || c == '[' || c == ']' || c == '"') ? '_' : c;
  }
  return name;
}

// The line number a library message names ("... line 12 ..."), or 0.
int MessageLine(const std::string &msg) {
  size_t at = msg.find("line ");
  return at == std::string::npos ? 0 : atoi(msg.c_str() + at + 5);
}

// Reports each line of the library's text separately. Trailing periods, carriage returns and
// blanks are stripped, so the format's own ". " is not doubled. Lines left empty are skipped. With
// error set, the wording ends in "Exiting".
void ReportMessages(const std::string &text, const char *path, bool error) {
  std::istringstream lines(text);
  std::string msg;
  while (std::getline(lines, msg)) {
    while (!msg.empty() && (msg.back() == '.' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
    if (msg.empty()) continue;
    if (error)
      KernelWarning("Error in obj file \"%s\" line %d. %s. Exiting.\n", path, MessageLine(msg), msg.c_str());
    else
      KernelWarning("Obj file \"%s\" line %d. %s.\n", path, MessageLine(msg), msg.c_str());
  }
}

// Holds references to the parsed attribute and material arrays, so both must outlive the builder.
// Objects are appended to `head` in creation order. `dropped` counts every rejected face, line or
// point.
class ObjBuilder {
public:
  ObjBuilder(const tinyobj::attrib_t &a, const std::vector<tinyobj::material_t> &m)
      : attrib_(a), materials_(m) {}
  GeomObject *head = nullptr;
  long dropped = 0;

  void Shape(const tinyobj::shape_t &shape);

private:
  bool ValidIndex(const tinyobj::index_t &ix) const {
    auto inRange = [](int i, size_t count, bool optional) {
      return (optional && i == -1) || (i >= 0 && static_cast<size_t>(i) < count);
    };
    // The attribute arrays are flat, with three floats per vertex or normal and two per texture
    // coordinate. A vertex index is always required; a normal or texture index of -1 means none.
    return inRange(ix.vertex_index, attrib_.vertices.size() / 3, false) &&
           inRange(ix.normal_index, attrib_.normals.size() / 3, true) &&
           inRange(ix.texcoord_index, attrib_.texcoords.size() / 2, true);
  }
  GeomVertex *Vertex(const tinyobj::index_t &ix) const {
    GeomVertex *v = NewVertex(nullptr);
    for (int k = 0; k < 3; ++k) v->coord[k] = attrib_.vertices[3 * ix.vertex_index + k];
    if (ix.normal_index >= 0) {
      double n[3], len2 = 0;
      for (int k = 0; k < 3; ++k) {
        n[k] = attrib_.normals[3 * ix.normal_index + k];
        len2 += n[k] * n[k];
      }
      // A zero, infinite or NaN normal is not copied, and the vertex is left without
      // VRTX_TAG_NORMAL_VALID.
      if (len2 > 0 && std::isfinite(len2)) {
        double len = std::sqrt(len2);
        for (int k = 0; k < 3; ++k) v->normal[k] = n[k] / len;
        v->tags |= VRTX_TAG_NORMAL_VALID;
      }
    }
    if (ix.texcoord_index >= 0)
      SetUVAttr(&v->attrs, "uvvals", attrib_.texcoords[2 * ix.texcoord_index],
                attrib_.texcoords[2 * ix.texcoord_index + 1]);
    return v;
  }
  // A polygon of the given corners, or null when an index is invalid.
  GeomPolygon *Polygon(const tinyobj::index_t *ix, int count) const {
    GeomVertex *first = nullptr, *last = nullptr;
    for (int i = 0; i < count; ++i) {
      // On the first bad index the corners built so far are freed, so no partial polygon is
      // returned.
      if (!ValidIndex(ix[i])) {
        FreeVertexChain(first);
        return nullptr;
      }
      GeomVertex *v = Vertex(ix[i]);
      if (last)
        last->next = v;
      else
        first = v;
      last = v;
    }
    return NewPolygon(0, first, nullptr);
  }
  GeomObject *NewShapeObject(const std::string &name, int form, GeomPolygon *polys, int material) {
    GeomObject *obj = form == PolyForm::Polygon ? NewPolygonObject(polys) : NewPolylineObject(polys);
    SetPolyObjectForm(obj, form);
    if (!name.empty()) SetObjectName(obj, name.c_str());
    // A material id of -1, or one past the end of the list, leaves the object without colour or
    // texture.
    if (material >= 0 && static_cast<size_t>(material) < materials_.size()) {
      const tinyobj::material_t &m = materials_[material];
      // Clamps to [0, 1] and rounds to 0..255: 0.5 gives lround(127.5) = 128, and 1.2 gives 255.
      auto channel = [](double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
      SetRGBAttr(&obj->attrs, channel(m.diffuse[0]), channel(m.diffuse[1]), channel(m.diffuse[2]));
      if (!m.diffuse_texname.empty()) SetStrAttr(&obj->attrs, "ptexture", m.diffuse_texname.c_str());
    }
    return obj;
  }
  void Append(GeomObject *obj) {
    if (tail_)
      tail_->next = obj;
    else
      head = obj;
    tail_ = obj;
  }

  const tinyobj::attrib_t &attrib_;
  const std::vector<tinyobj::material_t> &materials_;
  GeomObject *tail_ = nullptr;
};

void ObjBuilder::Shape(const tinyobj::shape_t &shape) {
  std::string name = ObjectName(shape.name);
  // Faces, one object per material in order of first use.
  std::vector<int> materialOrder;
  std::vector<std::pair<GeomPolygon *, GeomPolygon *>> chains; // head, tail per material
  size_t offset = 0;
  const tinyobj::mesh_t &mesh = shape.mesh;
  for (size_t f = 0; f < mesh.num_face_vertices.size(); ++f) {
    int n = mesh.num_face_vertices[f];
    // An index list shorter than the face counts claim ends the face loop. The remaining faces are
    // not counted as dropped.
    if (offset + n > mesh.indices.size()) break;
    GeomPolygon *p = Polygon(&mesh.indices[offset], n);
    offset += n;
    // Rejects a face with an invalid index, fewer than three corners, or a plane that
    // UpdatePolygonPlane cannot set.
    if (!p || n < 3 || !UpdatePolygonPlane(p)) {
      FreePolygon(p);
      ++dropped;
      continue;
    }
    FillVertexNormals(p->plane, p);
    // The ring is closed only after the plane and normals are set, so those steps see the open
    // chain.
    if (CircularPolygons()) {
      GeomVertex *v = p->vertices;
      while (v->next) v = v->next;
      v->next = p->vertices;
    }
    int material = f < mesh.material_ids.size() ? mesh.material_ids[f] : -1;
    // Linear search keeps materials in order of first use. Face materials 2, 0, 2 give slots 0, 1,
    // 0, so the object for material 2 comes before the one for 0. Faces without an id share the -1
    // slot.
    size_t slot = std::find(materialOrder.begin(), materialOrder.end(), material) - materialOrder.begin();
    if (slot == materialOrder.size()) {
      materialOrder.push_back(material);
      chains.push_back({nullptr, nullptr});
    }
    auto &chain = chains[slot];
    if (chain.second)
      chain.second->next = p;
    else
      chain.first = p;
    chain.second = p;
  }
  for (size_t i = 0; i < chains.size(); ++i)
    Append(NewShapeObject(name, PolyForm::Polygon, chains[i].first, materialOrder[i]));

  // Lines.
  GeomPolygon *lines = nullptr, *linesTail = nullptr;
  offset = 0;
  for (int n : shape.lines.num_line_vertices) {
    // A line of fewer than two vertices is dropped but still advances the offset. A negative count
    // or an overrun ends the loop.
    if (n < 0 || offset + n > shape.lines.indices.size()) break;
    GeomPolygon *p = n >= 2 ? Polygon(&shape.lines.indices[offset], n) : nullptr;
    offset += n;
    if (!p) {
      ++dropped;
      continue;
    }
    if (linesTail)
      linesTail->next = p;
    else
      lines = p;
    linesTail = p;
  }
  if (lines) Append(NewShapeObject(name, PolyForm::Polyline, lines, -1));

  // Points.
  std::vector<tinyobj::index_t> points;
  // Points are checked one by one. All valid ones become a single PointList chain.
  for (const tinyobj::index_t &ix : shape.points.indices)
    if (ValidIndex(ix))
      points.push_back(ix);
    else
      ++dropped;
  if (!points.empty())
    Append(NewShapeObject(name, PolyForm::PointList, Polygon(points.data(), static_cast<int>(points.size())),
                          -1));
}

std::string Folder(const std::string &path) {
  size_t slash = path.find_last_of('/');
  // "models/a.obj" gives "models/". A path without a slash, including an empty one, gives "./".
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

} // namespace

GeomObject *ReadObjStream(DataStream *s) {
  if (!s) return nullptr;
  const char *path = s->path.empty() ? "-" : s->path.c_str();
  std::string data;
  // Reads the whole stream into memory. Setting inPos to inLen marks each buffer as consumed
  // before the next fill.
  while (DataStreamFill(s, 1) > 0) {
    data.append(reinterpret_cast<const char *>(s->in + s->inPos), s->inLen - s->inPos);
    s->inPos = s->inLen;
  }
  std::istringstream in(data);
  data.clear();
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  tinyobj::MaterialFileReader mtl(Folder(s->path));
  bool ok;
  {
    // The locale guard is scoped to the parse alone.
    CNumericLocale cNumbers; // the library parses numbers itself, but stay safe with strtod
    // The two false arguments turn off triangulation and the default vertex-colour fallback, so
    // faces keep their own corner counts.
    ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &mtl, false, false);
  }
  // Warnings are reported even when parsing fails. On success any error text is reported as
  // warnings only.
  ReportMessages(warn, path, false);
  if (!ok) {
    ReportMessages(err, path, true);
    LogMessage(LOG_ERROR, "Cannot read OBJ file \"%s\"\n", path);
    return nullptr;
  }
  ReportMessages(err, path, false);
  ObjBuilder builder(attrib, materials);
  for (const tinyobj::shape_t &shape : shapes) builder.Shape(shape);
  if (builder.dropped)
    LogMessage(LOG_WARNING, "OBJ file \"%s\": %ld degenerate or invalid faces, lines or points dropped\n",
               path, builder.dropped);
  // Shapes that yield nothing, or only rejected elements, leave head null, so null is returned
  // after this report.
  if (!builder.head) LogMessage(LOG_ERROR, "Cannot read OBJ file \"%s\": no geometry found\n", path);
  return builder.head;
}

GeomObject *ReadObjFile(const char *path) {
  DataStream s;
  // The stream is closed on both paths, including after a failed open.
  if (!OpenInputStream(&s, path)) {
    CloseInputStream(&s);
    LogMessage(LOG_ERROR, "Cannot open OBJ file \"%s\"\n", path ? path : "");
    return nullptr;
  }
  GeomObject *obj = ReadObjStream(&s);
  CloseInputStream(&s);
  return obj;
}
