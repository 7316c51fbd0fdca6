/*
 * Declares the main window, which owns the connection objects for three databases and every
 * dataset built on them. The general database is an IBDatabase with two transactions of its own,
 * while the source-company and destination databases are SQL connections. Most source and
 * destination datasets come in triples: a Query, a Provider that reads it and a ClientDataSet that
 * fetches and applies changes only through that Provider. The public handlers, transfer steps and
 * error hooks sit beside private run flags that they share, and the settings windows reach this
 * window through the global fprincipalyux.
 */
#pragma once
// Main window: the hub of the tool. It holds the three database
// connections, every dataset of the transfer, the datasets that the other
// windows read through providers of their own, the signed-in credentials,
// and the transfer run itself.
#include "db/clientdataset.h"
#include "db/connection.h"
#include "db/datasource.h"
#include "vcl/controls.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "vcl/timer.h"

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QToolButton>
#include <memory>

namespace Ui {
// The generated form class is only declared here and held through the unique_ptr ui, so this
// header does not need its definition.
class Tfprincipalyux;
}
namespace grid {
// Declared only so the header can hold pointers to these grid-library combo boxes.
class DBComboBoxEh;
class DBLookupComboBoxEh;
} // namespace grid

class Tfprincipalyux : public vcl::Form {
public:
    explicit Tfprincipalyux(vcl::Component* owner = nullptr);
    ~Tfprincipalyux() override;

    // --- General database -------------------------------------------------
    db::IBDatabase* DbGeneral;
    db::Transaction* TrGeneral;
    db::Transaction* Trusuarios;
    db::Table* TCompania;
    db::DataSource* DCia;
    db::Query* Qusuario;
    // Field objects of TCompania, one per column, each named after the dataset followed by the
    // column name.
    db::Field* TCompaniaCOMP_COD;
    db::Field* TCompaniaCOM_NOMBRE;
    db::Field* TCompaniaCOMP_NIT;
    db::Field* TCompaniaCOMP_LOGO;
    db::Field* TCompaniaCOMP_DIR;
    db::Field* TCompaniaCOMP_TELS;
    db::Field* TCompaniaCOMP_ENCABEZADO;

    // --- Source-company database ------------------------------------------
    db::SQLConnection* DbCia;
    // SQL is set on the Query, but rows are read from and edited in the ClientDataSet; the
    // Provider between them carries both the fetch and the applied updates.
    db::Query* QUltenvio;
    db::Provider* PUltenvio;
    db::ClientDataSet* CUltenvio;
    db::Query* QDestinos;
    db::Provider* PDestinos;
    db::ClientDataSet* CDestinos;
    db::Query* QBorraori;
    db::Provider* PBorraori;
    db::ClientDataSet* CBorraOri;
    db::Query* QConfori;
    db::Provider* PConfori;
    db::ClientDataSet* CConfori;
    db::Query* QAuditor;
    db::Provider* PAuditor;
    db::ClientDataSet* CAuditor;
    // QCopia, QErroresenv and the tables below have no provider of their own in this header.
    db::Query* QCopia;
    db::Table* TAgencias;
    db::Provider* PSubemp;
    db::ClientDataSet* CSubemp;
    db::Query* QErroresenv;
    // Tfrepdocs builds its own provider on TTipodoc to feed its document-type lookup.
    db::Table* TTipodoc;
    // QRepcomp and QRepdocs have no provider here; Tfrepcompania and Tfrepdocs mount them behind
    // their own client datasets.
    db::Query* QRepcomp;
    db::Query* QRepdocs;

    // Field objects of the client datasets, named after the dataset followed by the column name.
    db::Field* CUltenvioRPEV_FECREP;
    db::Field* CUltenvioRPEV_HORAREP;
    db::Field* CUltenvioRPEV_ID;
    db::Field* CDestinosRPEV_COMPANIA;
    db::Field* CAuditorRPEV_ID;
    db::Field* CAuditorRPEV_COMPANIA;
    db::Field* CAuditorRPEV_TIPO;
    db::Field* CAuditorRPEV_IDDOC;
    db::Field* CAuditorRPEV_PREF;
    db::Field* CAuditorRPEV_NUMERO;
    db::Field* CAuditorRPEV_CODIGO;
    db::Field* CAuditorRPEV_FECREG;
    db::Field* CAuditorRPEV_HORAREG;
    db::Field* CAuditorRPEV_FECREP;
    db::Field* CAuditorRPEV_HORAREP;
    db::Field* CAuditorRPEV_OPER;
    db::Field* CAuditorRPEV_PREFDEST;
    db::Field* CAuditorRPEV_PTVT;
    db::Field* CSubempSUCU_ID;
    db::Field* CSubempSUCU_NOMBRE;
    db::Field* CSubempSUCU_DIRECCION;
    db::Field* CSubempSUCU_TELEFONOS;

    // --- Destination database ---------------------------------------------
    db::SQLConnection* DBEnvio;
    // Despite its prefix, TDestino is a query, read through PDestino into CDestino.
    db::Query* TDestino;
    db::Provider* PDestino;
    db::ClientDataSet* CDestino;
    db::Query* QBorrar;
    db::Provider* PBorrar;
    db::ClientDataSet* CBorrar;
    db::Query* Qcopiades;

    // Each tick calls Timer1Timer.
    vcl::Timer* Timer1;

    // --- Controls -----------------------------------------------------------
    QFrame* Panel1;
    QFrame* Panel2;
    vcl::Panel* Panel3;
    QLabel* Label1;
    grid::DBComboBoxEh* SerOri1;
    grid::DBLookupComboBoxEh* LCiaOri;
    QLabel* Label12;
    QComboBox* CboAgencia;
    QLabel* Label6;
    QLineEdit* EUltenvio;
    QLabel* Label8;
    QLabel* Label2;
    QLineEdit* NroOp;
    QLabel* Label3;
    QLineEdit* Minut;
    QLabel* Label4;
    QCheckBox* ckreciente;
    QCheckBox* CkError;
    QToolButton* PngSpeedButton1;
    QToolButton* PngSpeedButton2;
    QToolButton* PngSpeedButton3;
    QToolButton* PngSpeedButton4;
    QToolButton* SpeedButton1;
    QLineEdit* Edit1;
    QToolButton* SpeedButton2;
    vcl::ProgressBar* ProgressBar1;

    // --- Credentials and start-up state -------------------------------------
    bool FPrimeraActivacion = false;
    bool FIngresoValido = false;
    QString FUsuario;
    QByteArray FClaveCodificada; // CodificarClave of the password's UTF-8 bytes
    QString FServidor;

    // --- Handlers wired by the design ---------------------------------------
    void FormCreate();
    void FormActivate();
    void SerOri1Change();
    void LCiaOriChange();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void PngSpeedButton1Click();
    void PngSpeedButton2Click();
    void PngSpeedButton3Click();
    void PngSpeedButton4Click();
    void Timer1Timer();

    // --- Transfer -----------------------------------------------------------
    void EnviarEvento();
    // Takes one row of values, as built by filaParaDestino, and reports success as a bool.
    bool CopiarRegistro(const std::vector<db::Value>& fila);

    // --- Error capture --------------------------------------------------------
    void ConfigurarProviders(vcl::Component* Root);
    // Has the shape of a provider's update-error event: it gets the failing dataset and the kind
    // of update, and answers through Response.
    void ManejarError(db::Provider* Sender, db::DataSet* DataSet, const vcl::Exception& E, db::UpdateKind UpdateKind,
                      db::ResolverResponse& Response);
    void ManejarClientError(db::DataSet* DataSet, const vcl::Exception& E, db::DataAction& Action);
    // Has the signature of Application::ExceptionHandler, so it can be installed with
    // SetOnException.
    void ENoManejada(QObject* Sender, const vcl::Exception& E);

    // --- Installation directory and logs ------------------------------------
    QString diraplicacion();
    void AgregarLineaLog(const QString& archivo, const QStringList& valores);
    void archivo_auditoria(const QString& clave, const QString& tipo, const QString& documento);
    QString ubicaciondb();
    QString configuracion(const QString& modulo, const QString& categoria, const QString& propiedad);

private:
    // The run itself; SpeedButton1Click runs it one at a time and routes its
    // errors.
    void Enviar();
    void IniciarDesdeLineaDeComandos();
    // Declared noexcept, so any exception escaping it ends the program instead of reaching the
    // caller.
    void RearmarTemporizador() noexcept;
    bool SitioLocal() const;
    bool FEnvioEnCurso = false;    // a run is under way
    bool FEnvioPendiente = false;  // a tick came meanwhile
    bool FInicioPendiente = false; // the command-line start has yet to sign in and choose
    // The messages that the timer's runs may raise each time, one box each.
    vcl::LoneBox FCajaCompania;
    vcl::LoneBox FCajaClave;
    void crearComponentes();
    void leerValoresIniciales();
    void mostrarUltimoEnvio(const QString& sql, bool habilitarMensajes);
    // With the default empty parameter list, the SQL runs without bound values.
    QString primerValor(db::ClientDataSet* cds, const QString& sql, std::vector<db::Value> parametros = {});
    std::vector<db::Value> claveFactura(db::Connection* conexion, const QString& pref, const QString& numero);
    std::vector<db::Field*> camposOrigen() const;
    std::vector<db::Value> filaParaDestino(const QString& pref, const QString& numero);
    QString textoQueNoCabe(const QString& pref, const QString& numero, const std::vector<db::Value>& fila) const;
    // Marked noreturn: it must leave by throwing or by ending the program, so callers need no code
    // after the call.
    [[noreturn]] void detenerEnFactura(const QString& pref, const QString& numero, const QString& columna,
                                       const QString& mensaje);
    void rechazarCambio(const QString& texto);
    void guardarErrorEnEvento(const QString& texto);
    QString mensajeQueCabe(const QString& mensaje);
    // Because this unique_ptr points to an incomplete type, the destructor is declared here and
    // defined where Ui::Tfprincipalyux is complete.
    std::unique_ptr<Ui::Tfprincipalyux> ui;
};

// The settings windows read this pointer in their constructors, so it must be set before any of
// them is built.
extern Tfprincipalyux* fprincipalyux;
