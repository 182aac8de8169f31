// Orbit controls of the splat pages: the Three.js orbit controls with a field-of-view zoom
// mode for scenes that must keep the camera at the capture point, and public entry points
// for drags and wheel turns forwarded by the native side.
//
// The build places this file in the asset folder together with the Three.js orbit controls
// it extends (the import below is resolved when the asset folder is assembled).
import { OrbitControls as OrbitControlsBase } from 'three/examples/jsm/controls/OrbitControls.js';

const TWO_PI = 2 * Math.PI;

class OrbitControls3d extends OrbitControlsBase {

	constructor( object, domElement = null ) {

		super( object, domElement );

		// Field-of-view mode: dollying changes the camera's fov instead of its distance, and
		// rotation turns the other way at a quarter of the angle (looking around from a fixed
		// point rather than orbiting an object).
		this.usefov = false;
		this.minFov = 1;
		this.maxFov = 100;
		this.fovZoomSpeed = 0.5;
		this.fovChanged = false;

	}

	_fovMode() {

		return this.usefov === true && this.object.isPerspectiveCamera === true;

	}

	update( deltaTime = null ) {

		const moved = super.update( deltaTime );
		if ( this.fovChanged ) {

			this.fovChanged = false;
			if ( ! moved ) this.dispatchEvent( { type: 'change' } );
			return true;

		}
		return moved;

	}

	// --- rotation -------------------------------------------------------------------------

	_rotateLeft( angle ) {

		if ( this.usefov ) this._sphericalDelta.theta += angle / 4;
		else super._rotateLeft( angle );

	}

	_rotateUp( angle ) {

		if ( this.usefov ) this._sphericalDelta.phi += angle / 4;
		else super._rotateUp( angle );

	}

	rotateLeft( angle ) {

		this._rotateLeft( angle );

	}

	rotateUp( angle ) {

		this._rotateUp( angle );

	}

	// --- dolly ----------------------------------------------------------------------------

	_dollyIn( dollyScale ) {

		if ( this._fovMode() ) {

			const camera = this.object;
			camera.fov = Math.max( this.minFov, camera.fov - dollyScale * this.fovZoomSpeed );
			camera.updateProjectionMatrix();
			this.fovChanged = true;

		} else {

			super._dollyIn( dollyScale );

		}

	}

	_dollyOut( dollyScale ) {

		if ( this._fovMode() ) {

			const camera = this.object;
			camera.fov = Math.min( this.maxFov, camera.fov + dollyScale * this.fovZoomSpeed );
			camera.updateProjectionMatrix();
			this.fovChanged = true;

		} else {

			super._dollyOut( dollyScale );

		}

	}

	_handleTouchMoveDolly( event ) {

		if ( ! this.usefov ) {

			super._handleTouchMoveDolly( event );
			return;

		}

		const position = this._getSecondPointerPosition( event );
		const dx = event.pageX - position.x;
		const dy = event.pageY - position.y;
		const distance = Math.sqrt( dx * dx + dy * dy );
		this._dollyEnd.set( 0, distance );
		const s = Math.pow( this._dollyEnd.y / this._dollyStart.y, this.zoomSpeed );
		this._dollyDelta.set( 0, s );
		if ( s > 1 ) this._dollyIn( s - 0.8 );
		else this._dollyOut( 1 / s - 0.8 );
		this._dollyStart.copy( this._dollyEnd );
		this._updateZoomParameters( ( event.pageX + position.x ) * 0.5, ( event.pageY + position.y ) * 0.5 );

	}

	handleTouchMoveDollyset( delta ) {

		const scale = this._fovMode() ? 0.2 : 0.995;
		if ( delta > 0 ) this._dollyIn( scale );
		else this._dollyOut( scale );
		this.update();

	}

	// --- mouse handlers on points -----------------------------------------------------------

	_handleMouseDownRotate( event ) {

		this.handleMouseDownRotateset( event.clientX, event.clientY );

	}

	_handleMouseMoveRotate( event ) {

		this.handleMouseMoveRotateset( event.clientX, event.clientY );

	}

	_handleMouseDownPan( event ) {

		this.handleMouseDownPanset( event.clientX, event.clientY );

	}

	_handleMouseMovePan( event ) {

		this.handleMouseMovePanset( event.clientX, event.clientY );

	}

	handleMouseDownRotateset( x, y ) {

		this._rotateStart.set( x, y );

	}

	handleMouseMoveRotateset( x, y ) {

		this._rotateEnd.set( x, y );
		this._rotateDelta.subVectors( this._rotateEnd, this._rotateStart ).multiplyScalar( this.rotateSpeed );
		const h = this.domElement.clientHeight;
		this._rotateLeft( TWO_PI * this._rotateDelta.x / h );
		this._rotateUp( TWO_PI * this._rotateDelta.y / h );
		this._rotateStart.copy( this._rotateEnd );
		this.update();

	}

	handleMouseDownPanset( x, y ) {

		this._panStart.set( x, y );

	}

	handleMouseMovePanset( x, y ) {

		this._panEnd.set( x, y );
		this._panDelta.subVectors( this._panEnd, this._panStart ).multiplyScalar( this.panSpeed );
		this._pan( this._panDelta.x, this._panDelta.y );
		this._panStart.copy( this._panEnd );
		this.update();

	}

	// Wheel amount as a browser wheel event reports it (negative = away from the user).
	handleWheelset( deltaY ) {

		if ( deltaY < 0 ) this._dollyIn( this._getZoomScale( deltaY ) );
		else if ( deltaY > 0 ) this._dollyOut( this._getZoomScale( deltaY ) );
		else return;
		this.update();

	}

}

export { OrbitControls3d as OrbitControls, OrbitControls3d };
