import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.tyrn.fs.jni.TyrnUserInfo;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Volume mounts, volume links and snapshots. */
class VolumeNativesTest extends WithClient {
  static final int ENOENT = 2;
  static final int EACCES = 13;
  static final int EEXIST = 17;
  static final String ROOT_VOLUME = "tyrn.cluster.root";
  // The stand-in numbers its volumes from 10: the root volume is the first.
  static final int ROOT_VOLUME_ID = 10;
  static int[] root;

  @BeforeAll
  static void rootNumbers() {
    String[] f = rootFid.split("\\.");
    root = new int[] {Integer.parseInt(f[0]), Integer.parseInt(f[1]), Integer.parseInt(f[2])};
  }

  @Test
  void aMountedVolumeUnmountsFromItsParent() {
    assertEquals(0, tc.mountVolume(client, "vol.a", "/mnt_a", null, null, 0755));
    assertEquals(EEXIST, tc.mountVolume(client, "vol.a", "/mnt_a", null, null, 0755));
    assertEquals(
        0, tc.unmountVolume(client, "vol.a", "/mnt_a", null, root[0], root[1], root[2], null));
    assertEquals(
        ENOENT, tc.unmountVolume(client, "vol.a", "/mnt_a", null, root[0], root[1], root[2], null));
  }

  @Test
  void volumeLinksAreMadeAndRemovedUnderTheirParent() {
    assertEquals(0, tc.createVolLink(client, ROOT_VOLUME, "/rootlink", true, false, null));
    assertEquals(EEXIST, tc.createVolLink(client, ROOT_VOLUME, "/rootlink", true, false, null));
    assertEquals(0, tc.deleteVolLink(client, "/rootlink", null));
    assertEquals(ENOENT, tc.deleteVolLink(client, "/rootlink", null));
  }

  @Test
  void badArgumentsAndMissingParents() {
    assertEquals(-1, tc.createVolLink(client, ROOT_VOLUME, "x", true, false, null));
    assertEquals(ENOENT, tc.createVolLink(client, ROOT_VOLUME, "/missing/link", true, false, null));
    assertEquals(-1, tc.deleteVolLink(client, "/missing/link", null));
    assertEquals(TestClient.EINVAL, tc.deleteVolLink(client, "nolink", null));
    assertEquals(TestClient.EINVAL, tc.mountVolume(client, "vol.b", "noslash", null, null, 0755));
    assertEquals(ENOENT, tc.mountVolume(client, "vol.b", "/missing/mnt", null, null, 0755));
    assertEquals(-1, tc.mountVolume(client, null, "/mnt_b", null, null, 0755));
    assertEquals(-1, tc.mountVolume(client, "vol.b", null, null, null, 0755));
    assertEquals(
        -1, tc.unmountVolume(client, "vol.b", null, null, root[0], root[1], root[2], null));
    assertEquals(
        -1, tc.unmountVolume(client, null, "/mnt_b", null, root[0], root[1], root[2], null));
    assertEquals(
        -1, tc.createSnapshot(client, null, ROOT_VOLUME_ID, root[0], "s", false, null, null));
    assertEquals(-1,
        tc.createSnapshot(client, ROOT_VOLUME, ROOT_VOLUME_ID, root[0], null, false, null, null));
  }

  @Test
  void aSnapshotNameIsTakenOnce() {
    assertEquals(0,
        tc.createSnapshot(
            client, ROOT_VOLUME, ROOT_VOLUME_ID, root[0], "snap.1", false, null, null));
    assertEquals(EEXIST,
        tc.createSnapshot(
            client, ROOT_VOLUME, ROOT_VOLUME_ID, root[0], "snap.1", false, null, null));
  }

  @Test
  void anotherUserMayNotMountInARootOwnedDirectory() {
    assumeTrue(TyrnLib.secure(), "only a secure cluster lets the client act for other users");
    TyrnUserInfo other = new TyrnUserInfo("other", 4321, new int[] {4321}, true);
    assertEquals(EACCES, tc.mountVolume(client, "vol.c", "/mnt_c", null, other, 0755));
    assertEquals(EACCES, tc.createVolLink(client, ROOT_VOLUME, "/link_c", true, false, other));
    assertEquals(0, tc.mountVolume(client, "vol.c", "/mnt_c", null, null, 0755));
    assertEquals(
        0, tc.unmountVolume(client, "vol.c", "/mnt_c", null, root[0], root[1], root[2], null));
  }
}
