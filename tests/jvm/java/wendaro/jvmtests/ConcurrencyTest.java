package wendaro.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.Test;

/**
 * Sixteen Java threads call all three methods at once, each on its own JNI
 * environment: every write lands, every result is right, nothing is left held.
 */
class ConcurrencyTest extends LibraryTest {

    private static final int THREADS = 16;
    // Bounded both ways: about two seconds, and never more rounds than the
    // checks afterwards can read back quickly.
    private static final long RUN_NANOS = TimeUnit.SECONDS.toNanos(2);
    private static final int MOST_ROUNDS = 3000;
    private static final int FAILURES_SHOWN = 10;

    private static String keyOf(int thread) {
        return "Software\\Wendaro\\Thread" + thread;
    }

    @Test
    void sixteenThreadsCallingAllThreeMethodsAtOnce() throws InterruptedException {
        // Near misses only: no call may find SigTest, and none may close anything.
        WinsimControl.addWindow("Signal Tester", 0, WinsimControl.CLOSES);
        WinsimControl.addWindow("Signal Tes", 0, WinsimControl.CLOSES);
        for (int thread = 0; thread < THREADS; ++thread) {
            WinsimControl.createKey(USER_ROOT, Bytes.ascii(keyOf(thread)), true);
        }
        long textsBefore = WinsimControl.textsObtained();

        final List<String> failures = Collections.synchronizedList(new ArrayList<String>());
        final int[] rounds = new int[THREADS];
        final CountDownLatch start = new CountDownLatch(1);
        final long deadline = System.nanoTime() + RUN_NANOS;
        Thread[] threads = new Thread[THREADS];
        for (int index = 0; index < THREADS; ++index) {
            final int thread = index;
            threads[index] = new Thread(() -> {
                try {
                    start.await();
                    String key = keyOf(thread);
                    int round = 0;
                    while (round < MOST_ROUNDS && (round == 0 || System.nanoTime() < deadline)) {
                        String at = "thread " + thread + " round " + round + ": ";
                        expect(failures, at + "text", 1,
                                integrator.writeRegistry(USER, key, "Text" + round, 2, thread + "/" + round));
                        expect(failures, at + "number", 1,
                                integrator.writeRegistry(USER, key, "Number" + round, 1, Integer.toString(round)));
                        expect(failures, at + "kind 3", 0, integrator.writeRegistry(USER, key, "Refused", 3, "7"));
                        if (integrator.IsRunning()) {
                            failures.add(at + "IsRunning gave true with no SigTest window");
                        }
                        expect(failures, at + "ExitSigtest", 0, integrator.ExitSigtest());
                        ++round;
                    }
                    rounds[thread] = round;
                } catch (Throwable failure) {
                    failures.add("thread " + thread + ": " + failure);
                }
            }, "caller-" + index);
            threads[index].start();
        }
        long started = System.nanoTime();
        start.countDown();
        for (Thread thread : threads) {
            thread.join(TimeUnit.SECONDS.toMillis(60));
            assertFalse(thread.isAlive(), thread.getName() + " did not finish");
        }
        long elapsedMs = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - started);
        assertTrue(failures.isEmpty(), failures.size() + " wrong results, first: "
                + failures.subList(0, Math.min(FAILURES_SHOWN, failures.size())));

        int allRounds = 0;
        for (int thread = 0; thread < THREADS; ++thread) {
            byte[] key = Bytes.ascii(keyOf(thread));
            assertEquals(2 * rounds[thread], WinsimControl.valueCount(USER_ROOT, key), "values of thread " + thread);
            for (int round = 0; round < rounds[thread]; ++round) {
                String at = "thread " + thread + " round " + round;
                assertStored(key, Bytes.ascii("Text" + round), WinsimControl.REG_SZ,
                        Bytes.ascii(thread + "/" + round), at);
                assertStored(key, Bytes.ascii("Number" + round), WinsimControl.REG_DWORD,
                        new byte[] {(byte) round, 0, 0, 0}, at);
            }
            allRounds += rounds[thread];
        }
        assertEquals(2 * allRounds, WinsimControl.writeCallCount(), "registry writes");
        assertEquals(2 * allRounds, WinsimControl.searchCount(), "one search per IsRunning and per ExitSigtest");
        assertEquals(0, WinsimControl.sentMessages().length, "messages sent");
        assertEquals(0, WinsimControl.messageBoxCount(), "boxes shown");
        if (WATCHING_TEXTS) {
            assertEquals(12L * allRounds, WinsimControl.textsObtained() - textsBefore, "four texts per write");
        }
        System.out.println(allRounds + " rounds of five calls on " + THREADS + " threads in " + elapsedMs + " ms");
        assertNothingHeld("after " + allRounds + " rounds on " + THREADS + " threads");
    }

    private static void expect(List<String> failures, String what, int expected, int actual) {
        if (actual != expected) {
            failures.add(what + " gave " + actual + ", expected " + expected);
        }
    }
}
