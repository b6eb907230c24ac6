import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.security.UnixUserGroupHelper;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

class UserGroupHelperTest {
  static final String NO_SUCH_NAME = "tyrn-no-such-name";
  static final int NO_SUCH_ID = 0x7ffffff0;

  @BeforeAll
  static void load() {
    TyrnLib.load();
  }

  static void throwsSecurity(String text, Executable call) {
    SecurityException e = assertThrows(SecurityException.class, call);
    assertEquals(text, e.getMessage());
  }

  @Test
  void namesAndIdsOfTheProcessUserAgree() throws Exception {
    String me = UnixUserGroupHelper.getLoggedinUsername();
    int uid = UnixUserGroupHelper.getUserId(me);
    assertEquals(me, UnixUserGroupHelper.getUsername(uid));
    // /proc/self belongs to the process's user.
    assertEquals(uid, (int) Files.getAttribute(Path.of("/proc/self"), "unix:uid"));
    int gid = (int) Files.getAttribute(Path.of("/proc/self"), "unix:gid");
    String group = UnixUserGroupHelper.getGroupname(gid);
    assertEquals(gid, UnixUserGroupHelper.getGroupId(group));
  }

  @Test
  void groupsOfAUserStartWithThePrimaryGroup() throws Exception {
    String me = UnixUserGroupHelper.getLoggedinUsername();
    int[] groups = UnixUserGroupHelper.getGroups(me);
    assertNotNull(groups);
    assertTrue(groups.length >= 1);
    int primary = (int) Files.getAttribute(Path.of("/proc/self"), "unix:gid");
    assertEquals(primary, groups[0]);
  }

  @Test
  void unknownAndMissingNamesThrowTheirTexts() {
    throwsSecurity("Unknown uid", () -> UnixUserGroupHelper.getUsername(NO_SUCH_ID));
    throwsSecurity("Unknown gid", () -> UnixUserGroupHelper.getGroupname(NO_SUCH_ID));
    throwsSecurity("Missing group name", () -> UnixUserGroupHelper.getGroupId(null));
    throwsSecurity("Unknown groupname", () -> UnixUserGroupHelper.getGroupId(NO_SUCH_NAME));
    throwsSecurity("Missing username", () -> UnixUserGroupHelper.getUserId(null));
    throwsSecurity("Unknown username", () -> UnixUserGroupHelper.getUserId(NO_SUCH_NAME));
    throwsSecurity("Missing username", () -> UnixUserGroupHelper.getGroups(null));
    throwsSecurity("Unknown username", () -> UnixUserGroupHelper.getGroups(NO_SUCH_NAME));
    throwsSecurity("Missing username", () -> UnixUserGroupHelper.setUID(null));
    throwsSecurity("Unknown username", () -> UnixUserGroupHelper.setUID(NO_SUCH_NAME));
  }

  @Test
  void switchingToTheProcessUserKeepsIt() {
    String me = UnixUserGroupHelper.getLoggedinUsername();
    UnixUserGroupHelper.setUID(me);
    assertEquals(me, UnixUserGroupHelper.getLoggedinUsername());
  }
}
