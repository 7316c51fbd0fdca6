// The test support itself: if it built the wrong databases, wrote text in
// the wrong encoding or swallowed isql's errors, every other test would
// pass or fail for the wrong reason.
#include "support/support.h"

#include "vcl/dialogs.h"
#include "vcl/registry.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace testsupport;

namespace {

// One query and the rows it must return; what names the query in the trace when it fails.
struct Probe {
    const char* what;
    QString path;
    QString sql;
    std::vector<QStringList> expected;
};

// EXPECT rather than ASSERT, so every probe runs and each failing one is reported by name.
void ExpectRows(const std::vector<Probe>& probes) {
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.what);
        EXPECT_EQ(Rows(probe.path, probe.sql), probe.expected);
    }
}

// One row per column of FACTURAS_YUX in position order, with name, type, subtype, scale, length
// and not-null flag; coalesce makes an absent attribute compare as "0" in both databases.
const char* kColumnsSql = "select trim(f.rdb$field_name), fl.rdb$field_type, coalesce(fl.rdb$field_sub_type, 0), "
                          "coalesce(fl.rdb$field_scale, 0), coalesce(fl.rdb$character_length, 0), "
                          "coalesce(f.rdb$null_flag, 0) "
                          "from rdb$relation_fields f join rdb$fields fl on fl.rdb$field_name = f.rdb$field_source "
                          "where f.rdb$relation_name = 'FACTURAS_YUX' order by f.rdb$field_position";

} // namespace

TEST(SupportSite, ServerSiteHoldsTheBaselineWhereTheToolLooks) {
    Site site;
    site.createGeneral();
    site.createCompany("ORI");
    site.createDestination("DST");

    // On the server the site's text is the host, a colon and the root folder.
    EXPECT_EQ(site.serverText(), ServerHost() + ":" + site.root());
    EXPECT_TRUE(QFileInfo::exists(site.root() + "/datos/general.fdb"));
    EXPECT_TRUE(QFileInfo::exists(site.root() + "/datos/ORI/korvel.fdb"));
    EXPECT_TRUE(QFileInfo::exists(site.root() + "/datos/DST/korvel.fdb"));
    // The connect path is the server text followed by "/datos/<code>/korvel.fdb".
    EXPECT_EQ(site.companyPath("ORI"), site.serverText() + "/datos/ORI/korvel.fdb");

    // The names with ñ also check that Rows decodes the stored text back into the same characters.
    ExpectRows({
        {"companies",
         site.generalPath(),
         "select COMP_COD, COM_NOMBRE from COMPANIA order by COMP_COD",
         {{"DST", "Distribuidora Ñandú"}, {"ORI", "Compañía Origen"}}},
        {"user", site.generalPath(), "select USUA_COD from usuario", {{"ENVIOYUX_TEST"}}},
        {"invoice type",
         site.companyPath("ORI"),
         "select TIDO_NOMCORTO from TIPO_DOCUMENTO where TIDO_COD = 236",
         {{"FACTURA"}}},
        {"no events", site.companyPath("ORI"), "select count(*) from replica_eventos", {{"0"}}},
        {"branches", site.companyPath("ORI"), "select count(*) from SUCURSALES", {{"2"}}},
        {"no replication user yet",
         site.companyPath("ORI"),
         "select count(*) from configuracion where CONF_PROPIEDAD like '%REPLICACION%'",
         {{"0"}}},
        {"lock date",
         site.companyPath("DST"),
         "select CONF_VALOR from CONFIGURACION where CONF_MODULO = 'CONTABILIDAD' and "
         "CONF_CATEGORIA = 'GENERAL' and CONF_PROPIEDAD = 'FECHA DE BLOQUEO'",
         {{"2020-01-01"}}},
    });

    // isql, the dataset layer aside, sees the same rows.
    const QByteArray out =
        IsqlOutput(site.companyPath("ORI"), "select TIDO_NOMCORTO from TIPO_DOCUMENTO where TIDO_COD = 100;");
    // isql's raw output is printed when the check fails.
    EXPECT_TRUE(out.contains("REMISION")) << out.constData();
}

// The apostrophe in O'Brien checks that ReplicationUserSql quotes its values. The two
// REPLICA_COMPANIA rows with the same code check that the fixture allows that.
TEST(SupportSite, ExtraSqlAndReplicationUserLandInTheCompany) {
    Site site;
    site.createCompany(
        "ORI", ReplicationUserSql("O'Brien", "cl@ve") +
                   "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_SERVIDOR, RPCO_ACTIVA) VALUES ('DST', 'x', 'S');\n"
                   "INSERT INTO REPLICA_COMPANIA (RPCO_COD, RPCO_SERVIDOR, RPCO_ACTIVA) VALUES ('DST', 'y', 'N');");
    // 'NOMBRE ...' sorts after 'CLAVE ...', so the descending order puts the user before the
    // password.
    ExpectRows({
        {"user and password",
         site.companyPath("ORI"),
         "select CONF_VALOR from configuracion where CONF_MODULO = 'INVENTARIO' and CONF_CATEGORIA = 'ARTICULOS' "
         "and CONF_PROPIEDAD in ('NOMBRE DE USUARIO PARA REPLICACION DE ARTICULOS', "
         "'CLAVE DE USUARIO PARA REPLICACION DE ARTICULOS') order by CONF_PROPIEDAD desc",
         {{"O'Brien"}, {"cl@ve"}}},
        {"two rows for one company", site.companyPath("ORI"), "select count(*) from REPLICA_COMPANIA", {{"2"}}},
    });
}

// The destination's list must match the source's row for row, including the order of the columns.
TEST(SupportSite, SourceAndDestinationInvoicesHaveTheSameColumnsInOrder) {
    Site site;
    site.createCompany("ORI");
    site.createDestination("DST");
    const auto source = Rows(site.companyPath("ORI"), kColumnsSql);
    ASSERT_EQ(source.size(), 12u);
    EXPECT_EQ(source.front().front(), "PREF_PRE");
    EXPECT_EQ(Rows(site.companyPath("DST"), kColumnsSql), source);
}

// With the embedded engine, both the server text and the connect paths are plain file paths.
TEST(SupportSite, EmbeddedSiteNeedsNoServer) {
    Site site(Engine::Embedded);
    EXPECT_EQ(site.serverText(), site.root());
    site.createGeneral();
    site.createCompany("ORI", "INSERT INTO SUCURSALES (SUCU_ID, SUCU_NOMBRE) VALUES (3, 'Añelo');");
    EXPECT_EQ(site.companyPath("ORI"), site.root() + "/datos/ORI/korvel.fdb");
    ExpectRows({
        {"general", site.generalPath(), "select count(*) from COMPANIA", {{"2"}}},
        {"extra row", site.companyPath("ORI"), "select SUCU_NOMBRE from SUCURSALES where SUCU_ID = 3", {{"Añelo"}}},
    });
}

// Columns of character set NONE hold the bytes the ERP wrote: Windows-1252.
TEST(SupportSite, TextIsStoredAsWindows1252Bytes) {
    // Both engines must store the same byte.
    for (Engine engine : {Engine::Server, Engine::Embedded}) {
        SCOPED_TRACE(engine == Engine::Server ? "server" : "embedded");
        TempDir dir;
        const QString path = CreateDatabase(dir.file("t.fdb"), {},
                                            "CREATE TABLE t (s VARCHAR(10));\nCOMMIT;\n"
                                            "INSERT INTO t VALUES ('ñ');",
                                            engine);
        // octet_length 1 and ascii_val 241 show that ñ is stored as the single Windows-1252 byte
        // 0xF1.
        const auto rows = Rows(path, "select s, octet_length(s), ascii_val(s) from t");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], (QStringList{"ñ", "1", "241"}));
        const QByteArray out = IsqlOutput(path, "select s from t;");
        // The output holds that byte and not the UTF-8 pair C3 B1.
        EXPECT_TRUE(out.contains('\xF1')) << out.toHex().constData();
        EXPECT_FALSE(out.contains("\xC3\xB1"));
    }
}

TEST(SupportIsql, FailingStatementThrowsWithIsqlsMessage) {
    TempDir dir;
    const QString path = CreateDatabase(dir.file("t.fdb"), {}, {});
    try {
        ExecSql(path, "INSERT INTO NO_SUCH_TABLE VALUES (1);");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        // The exception text must carry isql's message, which names the missing table.
        EXPECT_NE(QString::fromUtf8(error.what()).indexOf("NO_SUCH_TABLE"), -1) << error.what();
    }
    // A failing fixture script must not leave a half-built database looking fine.
    EXPECT_THROW(CreateDatabase(dir.file("u.fdb"), {"general"}, "INSERT INTO COMPANIA (COMP_COD) VALUES ('ORI');"),
                 std::runtime_error);
}

// The first key is written without a leading backslash and read with one, and the second the other
// way round, so both forms must reach the same key. The value's backslash and quotes check the
// file's escaping.
TEST(SupportRegistry, WrittenFileIsWhatTheRegistryReads) {
    TempDir dir;
    const QString value = "C:\\Korvel \"2016\"";
    WriteRegistry(dir.file("r.reg"), {{"Software\\Tavrin\\KorvelERP2016", {{"Directorio", value}}},
                                      {"\\Software\\envioyux\\Conexiones\\DbCia", {{"User_Name", "SYSDBA"}}}});
    EXPECT_EQ(qEnvironmentVariable("ENVIOYUX_REGISTRY"), dir.file("r.reg"));
    vcl::Registry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Tavrin\\KorvelERP2016"));
    EXPECT_EQ(registry.ReadString("Directorio"), value);
    registry.CloseKey();
    ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\envioyux\\Conexiones\\DbCia"));
    EXPECT_EQ(registry.ReadString("User_Name"), "SYSDBA");
}

TEST(SupportPresenter, RecordsBoxesAndRestoresTheDefault) {
    vcl::MessagePresenter* before = vcl::CurrentMessagePresenter();
    {
        RecordingPresenter presenter;
        int nested = 0;
        // whileOpen runs for every box, including "segundo"; nested makes only the first "primero"
        // raise the nested box.
        presenter.whileOpen = [&](const Shown& box) {
            if (box.text == "primero" && nested++ == 0)
                vcl::ShowError("segundo");
        };
        vcl::ShowMessage("primero");
        // "primero" comes first, so a box is recorded before whileOpen runs.
        EXPECT_EQ(presenter.texts(), (QStringList{"primero", "segundo"}));
        ASSERT_EQ(presenter.shown.size(), 2u);
        EXPECT_EQ(presenter.shown[0].kind, vcl::MessageKind::Plain);
        EXPECT_EQ(presenter.shown[1].kind, vcl::MessageKind::Error);
    }
    // Destroying the recording presenter must reinstate whatever presenter was current before it.
    EXPECT_EQ(vcl::CurrentMessagePresenter(), before);
}
