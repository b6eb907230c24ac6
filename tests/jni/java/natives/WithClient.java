import com.tyrn.fs.jni.TyrnClient;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;

/** A test class with a client of the stand-in cluster, opened before its tests, closed after. */
abstract class WithClient {
  static final TyrnClient tc = TestClient.NATIVES;
  static long client;
  static String rootFid;
  static int rootCid;

  @BeforeAll
  static void openClient() throws Exception {
    client = TestClient.open();
    rootFid = NativesProbe.dirFid(client, "/");
    rootCid = TestClient.cidOf(rootFid);
  }

  @AfterAll
  static void closeClient() {
    tc.CloseClient(client);
    client = 0;
  }
}
