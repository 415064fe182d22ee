/*
 * Fills in one camera record for tests; the sort key is computed last because ComputeSortKey takes
 * the record with its other fields already set.
 */
#include "setuptool/tests/camera_records.h"

namespace kd {

CameraInfo ListedCamera(const std::string& mac, const std::string& ip, int model, std::int32_t state,
                        const std::string& description) {
  CameraInfo camera;
  camera.state = state;
  camera.present = true;
  camera.mac = Ethernet(mac);
  camera.ip = IP(ip);
  camera.model = CAMERA_MODEL(model);
  camera.version = 41229;
  camera.description = description;
  camera.sortKey = ComputeSortKey(camera, 0);
  return camera;
}

}  // namespace kd
