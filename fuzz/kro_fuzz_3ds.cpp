// The 3DS scene reader: the chunk walk, then lib3ds on what it lets through,
// then everything the mesh keystone reads of an accepted scene.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mapping/kro_meshscene.h"

namespace {

size_t count_nodes(const std::vector<kro_meshnode> &nodes)
{
    size_t n = nodes.size();
    for (const kro_meshnode &node : nodes)
        n += count_nodes(node.children);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string why;
    std::unique_ptr<kro_meshscene> scene = kro_meshscene::read_bytes(data, size, why);
    if (!scene)
        return 0;
    float sum = 0;
    for (size_t i = 0; i < scene->mesh_count(); ++i) {
        float centre[3];
        scene->mesh_centre(i, centre);
        float inverse[16];
        scene->mesh_inverse_matrix(i, inverse);
        for (float v : scene->mesh_triangles(i))
            sum += v;
        scene->find_mesh(scene->mesh_name(i));
    }
    if (!scene->has_nodes())
        scene->add_object_node("target");
    return count_nodes(scene->node_tree()) == size_t(-1) || sum == 1e30f;
}
