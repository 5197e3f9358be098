package wendaro.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

import quallo.apps.dso.pelm.FBDIMM.model.SigTestIntegrator;

/**
 * The run's own copy of the class: -Dwendaro.variant says whether it declares
 * the methods static or as instance methods, so that the other tests of the run
 * prove that this form binds and behaves.
 */
class VariantTest extends LibraryTest {

    static Arguments[] declarations() {
        return new Arguments[] {
            Arguments.of("writeRegistry", int.class,
                    new Class<?>[] {String.class, String.class, String.class, int.class, String.class}),
            Arguments.of("IsRunning", boolean.class, new Class<?>[0]),
            Arguments.of("ExitSigtest", int.class, new Class<?>[0]),
        };
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("declarations")
    void theClassDeclaresTheMethodInThisRunsForm(String name, Class<?> result, Class<?>[] parameters)
            throws NoSuchMethodException {
        String variant = System.getProperty("wendaro.variant");
        assertTrue("static".equals(variant) || "instance".equals(variant),
                "-Dwendaro.variant must be static or instance, not " + variant);

        Method method = SigTestIntegrator.class.getDeclaredMethod(name, parameters);
        int modifiers = method.getModifiers();
        assertEquals("static".equals(variant), Modifier.isStatic(modifiers),
                name + " static in a " + variant + " run");
        assertTrue(Modifier.isNative(modifiers) && Modifier.isPublic(modifiers), name + " is public native");
        assertEquals(result, method.getReturnType(), name + " result type");
    }
}
