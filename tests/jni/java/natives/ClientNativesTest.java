import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.FenClientInitParams;
import com.tyrn.fs.jni.JNIFsStatus;
import com.tyrn.fs.jni.TyrnUserInfo;
import org.junit.jupiter.api.Test;

/** Opening and closing clients, and what they tell of the cluster and its containers. */
class ClientNativesTest extends WithClient {
  long open2(String build, String patch, boolean bailOut) throws Exception {
    return tc.OpenClient2(TestClient.CLUSTER, TestClient.servers(), null, false,
        new FenClientInitParams(), build, patch, bailOut);
  }

  @Test
  void versionMismatchesOpenOnlyWhenTheHostDoesNotBailOut() throws Exception {
    String build = NativesProbe.buildVersion();
    String patch = NativesProbe.patchVersion();
    Object[][] cases = {
        {"other-build", patch, true, false},
        {build, "other-patch", true, false},
        {build, null, true, false},
        {null, null, true, false},
        {"other-build", "other-patch", false, true},
        {null, patch, false, true},
        {build, patch, true, true},
    };
    for (Object[] c : cases) {
      long h = open2((String) c[0], (String) c[1], (Boolean) c[2]);
      assertEquals(c[3], h != 0, c[0] + " / " + c[1] + " bailOut " + c[2]);
      tc.CloseClient(h);
    }
  }

  @Test
  void anOlderJavaLibraryIsRefusedUnderTheDefaultSiteOptions() throws Exception {
    assertEquals(0,
        tc.OpenClient(
            TestClient.CLUSTER, TestClient.servers(), null, false, new FenClientInitParams()));
    tc.CloseClient(0);
  }

  @Test
  void userInfoIsFilledWithTheIdsRequestsWouldCarry() throws Exception {
    TyrnUserInfo self = new TyrnUserInfo("whoever", -1, null, false);
    assertEquals(0, tc.GetUserInfo(client, self));
    assertEquals(TestClient.processUid(), self.GetUserID());
    assertNotNull(self.GetGroupIDList());
    assertEquals(-1, tc.GetUserInfo(client, null));
    assertEquals(-1, tc.GetUserInfo(client, new TyrnUserInfo(null, 5, null, false)));
  }

  @Test
  void spoofedUserSettingsAreHandedOverOnce() {
    assertEquals(0, tc.initSpoofedUser("root", 0, "root", 0));
    assertEquals(0, tc.initSpoofedUser(null, 1, null, 1));
    tc.cleanup();
    tc.enablePrivilegedProcessAccess(client, true);
    tc.enablePrivilegedProcessAccess(client, false);
  }

  @Test
  void statusGivesTheClusterSizesInBytes() {
    JNIFsStatus s = tc.getStatus(client);
    assertNotNull(s);
    // The stand-in's cluster holds 2^20 MiB.
    assertEquals(1L << 40, s.capacity);
    assertTrue(s.used >= 0 && s.used <= s.capacity);
    assertEquals(s.capacity - s.used, s.available);
  }

  @Test
  void aClusterWithoutConnectStringGivesNull() {
    assertNull(tc.getZkConnectString(client, false));
    assertNull(tc.getZkConnectString(client, true));
  }

  @Test
  void readAheadPagesAreAShareOfThePool() {
    int all = tc.getNumRAPages();
    int avail = tc.getNumAvailRAPages();
    assertTrue(all > 0);
    assertTrue(avail >= 0 && avail <= all);
  }

  @Test
  void containerLocationsOfTheRootContainer() {
    ErrorValue ev = new ErrorValue();
    byte[] info = tc.getContainerInfo(client, new int[] {rootCid}, ev, null);
    assertNotNull(info);
    assertTrue(info.length > 0);
    assertEquals(0, ev.error);

    String master = tc.getServerForCid(client, rootCid, ev);
    assertNotNull(master);
    assertTrue(master.matches("127\\.\\d+\\.\\d+\\.\\d+:\\d+"), master);

    long[] servers = tc.getFidServers(client, rootCid);
    assertNotNull(servers);
    assertEquals(3, servers.length);
    for (long s : servers) assertEquals(127, (int) (s >>> 56), Long.toHexString(s));
    String[] hostPort = master.split(":");
    assertEquals(Integer.parseInt(hostPort[1]), (int) (servers[0] & 0xffff));
  }

  @Test
  void anUnknownContainerHasNoServers() {
    ErrorValue ev = new ErrorValue();
    assertNull(tc.getServerForCid(client, 999999, ev));
    assertNotEquals(0, ev.error);
    assertNull(tc.getFidServers(client, 999999));
    ErrorValue bad = new ErrorValue();
    assertNull(tc.getContainerInfo(client, null, bad, null));
    assertEquals(TestClient.EINVAL, bad.error);
  }
}
