import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.FenClientInitParams;
import com.tyrn.fs.jni.InodeAttributes;
import com.tyrn.fs.jni.TyrnUserInfo;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * The shared layer of the file-system natives, with a client of the secure stand-in cluster,
 * which acts as the users it is given.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class JniLayerTest {
  static long client;
  static int processUid;

  @BeforeAll
  static void open() throws Exception {
    TyrnLib.load();
    processUid = (int) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
    assertEquals(0, JniLayerProbe.markSecure(TyrnLib.CLUSTER));
    List<int[]> servers = TyrnLib.locationServers();
    long[] ips = new long[servers.size()];
    for (int i = 0; i < ips.length; i++) {
      ips[i] = ((servers.get(i)[0] & 0xffffffffL) << 32) | servers.get(i)[1];
    }
    client = JniLayerProbe.openClient(TyrnLib.CLUSTER, ips, new FenClientInitParams());
    assertNotEquals(0, client);
  }

  @AfterAll
  static void close() {
    JniLayerProbe.closeClient(client);
  }

  /** A user whose methods throw once told to. */
  static final class FailingUserInfo extends TyrnUserInfo {
    final String failIn;

    FailingUserInfo(String failIn) {
      super("failing", 999, new int[] {999}, true);
      this.failIn = failIn;
    }

    void maybeFail(String where) {
      if (where.equals(failIn)) throw new IllegalStateException(where);
    }

    @Override
    public int GetUserID() {
      maybeFail("GetUserID");
      return super.GetUserID();
    }

    @Override
    public boolean IsImpersonatedUser() {
      maybeFail("IsImpersonatedUser");
      return super.IsImpersonatedUser();
    }

    @Override
    public int[] GetGroupIDList() {
      maybeFail("GetGroupIDList");
      return super.GetGroupIDList();
    }
  }

  @Test
  void theCallersIdentityIsInstalledOnTheThread() {
    assertEquals(0, JniLayerProbe.setThreadUser(client, null));
    assertEquals(String.valueOf(processUid), JniLayerProbe.actingUser().split(" ")[0]);

    assertEquals(
        0, JniLayerProbe.setThreadUser(client, new TyrnUserInfo("imp", 4321, new int[] {7, 8}, true)));
    assertEquals("4321 7 8", JniLayerProbe.actingUser());
    // Not impersonated: the client's own user.
    assertEquals(0, JniLayerProbe.setThreadUser(client, new TyrnUserInfo("me", 77, null, false)));
    assertEquals(String.valueOf(processUid), JniLayerProbe.actingUser().split(" ")[0]);
  }

  @Test
  void aUserWithoutGroupsIsInstalledWithout() {
    assertEquals(0, JniLayerProbe.setThreadUser(client, new TyrnUserInfo("nog", 555, null, true)));
    assertEquals("555", JniLayerProbe.actingUser().split(" ")[0]);
  }

  @Test
  void aUserWhoseMethodsThrowIsNoUser() {
    assertEquals(0, JniLayerProbe.setThreadUser(client, null));
    String before = JniLayerProbe.actingUser();
    for (String where : new String[] {"GetUserID", "IsImpersonatedUser", "GetGroupIDList"}) {
      int got = JniLayerProbe.setThreadUser(client, new FailingUserInfo(where));
      assertEquals(-1, got, where);
      assertEquals(before, JniLayerProbe.actingUser(), where);
    }
  }

  static final class FirstUserInfo extends TyrnUserInfo {
    FirstUserInfo() {
      super("first", 1001, new int[] {1001}, true);
    }
  }

  static final class SecondUserInfo extends TyrnUserInfo {
    SecondUserInfo() {
      super("second", 1002, new int[] {1002}, true);
    }
  }

  // The member ids are kept for the first user-info class seen, here a
  // subclass; objects of other classes (a sibling, the base) are users all
  // the same.
  @Test
  @Order(1)
  void userInfoObjectsOfSeveralClassesAreAllUsers() {
    TyrnUserInfo[] users = {new FirstUserInfo(), new SecondUserInfo(),
        new TyrnUserInfo("base", 1003, new int[] {1003}, true)};
    for (TyrnUserInfo u : users) {
      assertEquals(0, JniLayerProbe.setThreadUser(client, u), u.userName);
      assertEquals(
          String.valueOf(u.GetUserID()), JniLayerProbe.actingUser().split(" ")[0], u.userName);
    }
  }

  @Test
  void anObjectOfAnotherClassIsNoUser() {
    assertEquals(0, JniLayerProbe.setThreadUser(client, new TyrnUserInfo("x", 1, null, false)));
    assertEquals(-1, JniLayerProbe.setThreadUser(client, new Object()));
  }

  @Test
  void errorsTrailPathsAndFidsReachTheErrorObject() {
    ErrorValue ev = new ErrorValue();
    JniLayerProbe.fillError(-2, ev, null, null);
    assertEquals(2, ev.error);
    ev = new ErrorValue();
    JniLayerProbe.fillError(136, ev, "", null);
    assertEquals(136, ev.error);
    assertNull(ev.trailpath);
    JniLayerProbe.fillError(-136, ev, "/rest/of/path", null);
    assertEquals("/rest/of/path", ev.trailpath);
    ev = new ErrorValue();
    JniLayerProbe.fillError(2, ev, "/not/for/this/error", null);
    assertNull(ev.trailpath);
    ev = new ErrorValue();
    JniLayerProbe.fillError(0, ev, null, new int[] {0, 0, 0});
    assertEquals(0, ev.error);
    assertEquals("0.0.0", ev.fid);
    JniLayerProbe.fillError(0, ev, null, new int[] {-1, 1234567890, -294967296});
    assertEquals("4294967295.1234567890.4000000000", ev.fid);
    JniLayerProbe.fillError(5, null, "/freed", null);
    // An object without the fields is left alone.
    JniLayerProbe.fillError(5, new Object(), "/x", new int[] {1, 2, 3});
  }

  @Test
  void classesAreHeldAndDroppedWhole() {
    assertEquals(0, JniLayerProbe.cacheClasses());
    assertEquals(6, JniLayerProbe.heldClasses());
    JniLayerProbe.dropClasses();
    assertEquals(1, JniLayerProbe.heldClasses(), "the methods outlive the classes");
    assertEquals(0, JniLayerProbe.cacheClasses());
    assertEquals(6, JniLayerProbe.heldClasses());
    assertTrue(JniLayerProbe.namedClassesFound());
  }

  @Test
  void anOpenFileBecomesAnInodeAttributesObject() {
    assertEquals(0, JniLayerProbe.cacheClasses());
    InodeAttributes a = JniLayerProbe.rootAttributes(client);
    assertNotNull(a);
    assertEquals(JniLayerProbe.rootFid(client), a.cid + "." + a.cinum + "." + a.uniq);
    assertNotEquals(0, a.filePtr);
    assertNull(JniLayerProbe.nullInodeAttributes());
  }

  @Test
  void aSymbolicLinksTargetIsReadIntoAString() {
    assertEquals(0, JniLayerProbe.setThreadUser(client, null));
    String target = "/some/where/"
        + "x".repeat(200);
    assertEquals(target, JniLayerProbe.symlinkTarget(client, "link", target));
    assertNull(JniLayerProbe.unknownSymlinkTarget(client));
  }

  /** A parameter object of a subclass reads like its base. */
  static final class MoreParams extends FenClientInitParams {}

  @Test
  void startUpParametersAreReadFieldByField() {
    String defaults = JniLayerProbe.readInitParams(new FenClientInitParams());
    assertEquals(
        "allTrace=(null) memPoolSize=2560 numWriters=8 hardMount=1 highPri=2 spoofedUser=root"
            + " spoofedGroup=root bindRetries=0 tableOpenThresholdSec=3600",
        defaults);
    FenClientInitParams p = new MoreParams();
    p.allTrace = "debug";
    p.memPoolSize = 4096;
    p.numWriters = 3;
    p.hardMount = false;
    p.highPriThreadPoolThreads = 5;
    p.spoofedUser = "alice";
    p.spoofedGroup = null;
    p.bindRetries = true;
    assertEquals(
        "allTrace=debug memPoolSize=4096 numWriters=3 hardMount=0 highPri=5 spoofedUser=alice"
            + " spoofedGroup= bindRetries=1 tableOpenThresholdSec=3600",
        JniLayerProbe.readInitParams(p));
    assertNull(JniLayerProbe.readInitParams(null));
    assertNull(JniLayerProbe.readInitParams(new Object()));
  }

  @Test
  void namesAndIdsOfUsersAndGroups() {
    assertEquals(0, JniLayerProbe.uidOf("root"));
    assertEquals(0, JniLayerProbe.gidOf("root"));
    assertTrue(JniLayerProbe.uidOf("tyrn-no-such-user") < 0);
    assertEquals("root", JniLayerProbe.userNameOf(0));
    assertEquals("root", JniLayerProbe.groupNameOf(0));
    assertEquals("FTKvStore/FSTKvXattr", JniLayerProbe.typeNames(5, 8));
    assertEquals("FTInval/FSTInval", JniLayerProbe.typeNames(6, 1));
  }
}
